#pragma once

// Image paths out of dropped or pasted data.

#include <QStringList>

class QDragMoveEvent;
class QMimeData;

// Image file paths in the data, in order, in normal form: local file URLs first; failing
// those, one path per text line (surrounding blanks and quotes removed); failing those, every
// double-quoted run of the text. Duplicates are kept (adding skips them).
QStringList image_paths_from_drop(const QMimeData* data);

// Accepts a drag that carries URLs or text, always as a copy: a drag from the file manager may
// propose a move (Shift), and taking it as a copy means the source never deletes its files.
// False when the drag carries neither (the caller leaves it to the standard handling).
bool accept_path_drag_as_copy(QDragMoveEvent* event);
