// Paths out of dropped or pasted data. The input is "uri-list bytes \0 plain text bytes"; the
// marker "@D@" stands for a folder of real image files, so that inputs can name files that
// exist and reach every stage of the parser (only existing images count).

#include <unistd.h>

#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/intake/paths.h"
#include "fuzz/fuzz_input_file.h"
#include "intake/drop_paths.h"

namespace {

constexpr const char* FOLDER_MARKER = "@D@";

QByteArray with_folder(QByteArray bytes) {
    return bytes.replace(FOLDER_MARKER, QByteArray::fromStdString(pictorelle::fuzz::scratch_dir()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* names[] = {"a.jpg", "b c.png", "写真.webp", "D.HEIC", "e.bmp", "f.txt", "g.jpeg"};
    for (const char* name : names) {
        pictorelle::fuzz::write_input(reinterpret_cast<const std::uint8_t*>("x"), 1, name);
    }
    // Relative paths in a text resolve against the working folder.
    if (chdir(pictorelle::fuzz::scratch_dir().c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf('\0');
    QMimeData mime;
    if (split < 0) {
        mime.setData(QStringLiteral("text/plain"), with_folder(input));
    } else {
        if (split > 0)
            mime.setData(QStringLiteral("text/uri-list"), with_folder(input.left(split)));
        mime.setData(QStringLiteral("text/plain"), with_folder(input.mid(split + 1)));
    }
    for (const QString& path : image_paths_from_drop(&mime)) {
        // Only existing images, in normal form.
        const std::string text = path.toStdString();
        if (!pictorelle::is_image_path(text) || pictorelle::normal_path_form(text) != text) {
            std::abort();
        }
    }
    return 0;
}
