#include "ui/stable_hover_line_edit.h"
