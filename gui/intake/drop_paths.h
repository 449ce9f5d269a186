#pragma once

// Image paths out of dropped or pasted data.

#include <QStringList>

class QMimeData;

// Image file paths in the data, in order, in normal form: local file URLs first; failing
// those, one path per text line (surrounding blanks and quotes removed); failing those, every
// double-quoted run of the text. Duplicates are kept (adding skips them).
QStringList image_paths_from_drop(const QMimeData* data);
