#pragma once

// Paste: image files named on the clipboard, Explorer's selection, or a copied picture saved as a
// temporary PNG file. The temporary files are this program's own and go when their image leaves
// the list.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class BudgetedClipboard;
class ClipboardSource;
class Folders;
class ImageList;

class Paste : public QObject {
    Q_OBJECT

  public:
    Paste(ImageList& images, Folders& folders, QObject* parent = nullptr);
    ~Paste() override;

    // Where pastes read the clipboard; none puts back the system's clipboard.
    void set_clipboard_source(std::unique_ptr<ClipboardSource> source);

    QStringList clipboard_image_paths() const;
    QString pasted_image_temp_dir() const;
    // Saves the clipboard's picture as a new temporary PNG file; its path key, or none.
    std::optional<QString> save_clipboard_image_to_temp();
    bool paste_images_from_clipboard();

    // Whether `path` is a temporary file this program wrote for pasted image data.
    bool is_temporary(const QString& path) const;
    // Removes the temporary files among `paths`; other files are never touched.
    void forget(const QStringList& paths);

  Q_SIGNALS:
    // Lines for the information box.
    void information(const QStringList& lines);

  private:
    QStringList clipboard_image_paths(BudgetedClipboard& clipboard) const;
    std::optional<QString> save_clipboard_image_to_temp(BudgetedClipboard& clipboard);

    ImageList& _images;
    Folders& _folders;
    QSet<QString> _temporary_pasted_files;  // by path key
    std::unique_ptr<ClipboardSource> _clipboard_source;
};
