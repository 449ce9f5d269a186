#pragma once

// Image paths out of dropped or pasted data.

#include <QStringList>

class QDropEvent;
class QMimeData;

// Image file paths in the data, in order, in normal form: local file URLs first; failing
// those, one path per text line (surrounding blanks and quotes removed); failing those, every
// double-quoted run of the text. Duplicates are kept (adding skips them).
QStringList image_paths_from_drop(const QMimeData* data);

// How the window answers a drag or a drop.
enum class PathDrag {
    NotPaths,  // carries neither URLs nor text: not ours
    Refused,   // the source does not offer a copy (only a move or a link)
    Copy,      // taken, always as a copy
};

// A drag from the file manager may propose a move (Shift); taken as a copy, the source never
// deletes its files. A source that offers no copy at all would have Qt turn our copy back into
// its move, so such a drag is refused.
PathDrag classify_path_drag(const QDropEvent* event);
