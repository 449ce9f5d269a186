#pragma once

// The pictures: the main preview of the selected image (or the placeholder canvas), the cache that
// readies the editing view of the selected image ahead of a trim, and the settings page's stamp
// preview. Every picture is built on the background pool from a copy of the state and shown when
// it arrives; a newer request makes an older one's result go unseen.

#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "preview/preview_types.h"

namespace vips {
class VImage;
}

class Conversion;
class ImageList;
class InteractiveWork;
class LineCropView;
class QImage;
class QTimer;
class QWidget;
class SettingsStampPreview;
class Stamps;
class Theme;
struct MainPreviewInputs;
struct MainPreviewState;
struct PreviewSourceInputs;
struct SettingsPreviewPayload;

class Previews : public QObject {
    Q_OBJECT

  public:
    Previews(ImageList& images, Stamps& stamps, const Conversion& conversion,
             const Theme& theme, InteractiveWork& work, QObject* parent = nullptr);
    ~Previews() override;

    // Whether an edit is under way (the editing view is shown then), and whether the settings
    // page is the one on screen; both are answered by their owners.
    void set_editing_query(std::function<bool()> editing) { _editing = std::move(editing); }
    void set_settings_page_query(std::function<bool()> shown) { _settings_shown = std::move(shown); }

    // ---- widgets ----
    LineCropView* build_main_view(QWidget* parent);
    SettingsStampPreview* build_settings_view(QWidget* parent);
    LineCropView* main_view() const { return _view; }
    SettingsStampPreview* settings_view() const { return _settings_view; }
    void apply_theme();

    // ---- main preview ----
    // The image's working image: decoded, upright and turned by its rotation. Throws on failure.
    vips::VImage load_working_image(const QString& path) const;
    MainPreviewState build_main_preview_state(const QString& path) const;
    // A copy of everything the preview of `path` reads, for a worker to build it from.
    MainPreviewInputs main_preview_inputs_for(const QString& path) const;
    void apply_main_preview_content(const QImage& base, const QImage& overlay, bool has_image = true,
                                    bool finalize = true,
                                    const std::optional<QString>& preview_identity = std::nullopt,
                                    const std::optional<QRect>& preview_crop = std::nullopt,
                                    bool show_stamp_grid = false, bool allow_refit = true,
                                    const QSize& logical_size = QSize());
    const std::optional<QString>& main_preview_identity() const { return _main_preview_identity; }
    // Shows the image of `row`; the picture is built on a worker unless the editing view of it is
    // cached.
    void on_select(int row, bool allow_refit = true);
    void refresh_preview_from_current_selection();
    void update_main_preview_placeholder();
    // Refreshes after `delay_ms`; a main refresh waits while the settings page is shown.
    void request_preview_refresh(bool main_preview = false, bool settings_preview = false,
                                 int delay_ms = 60);
    bool preview_refresh_pending() const;
    // The countdown the refresh was last given, in ms.
    int preview_refresh_delay_ms() const;
    // A refresh or the editing view's cache is waiting for its countdown.
    bool countdown_pending() const;
    void set_trim_enabled(bool enabled);
    // Whether the picture of the newest selection is still being built.
    bool main_preview_pending() const;
    // Shows the picture on screen turned by `degrees` at once, when it is the picture of `path`;
    // the refined one follows from the next selection of the image.
    void show_turned_at_once(const QString& path, int degrees);
    // The shown picture encoded at the chosen quality and decoded again, on the pool; it takes
    // the prepared picture's place when it arrives. Again only when the quality differs from the
    // one last asked for, unless `always`.
    void refresh_encoded_output(bool always = true);
    // Whether the editing view shows the reduced picture while its full-size one is on its way.
    bool showing_reduced_stand_in() const;

    // ---- pictures ahead of the user ----
    // The pictures of the shown image and its neighbours are kept, at most this many and about
    // this many bytes; the oldest goes first.
    static constexpr int CONTENT_CACHE_ENTRIES = 5;
    // While trimming, a picture longer than this is turned at once as a reduced copy that stands
    // in for it (turning the full-size one would hold the window up).
    static constexpr int TURN_STAND_IN_EDGE = 2048;
    static constexpr long long CONTENT_CACHE_BYTES = 96LL * 1024 * 1024;
    // Whether the picture `path` would show now is ready in the cache.
    bool content_cached(const QString& path) const;
    // The image whose picture is being readied ahead of the user, if any.
    std::optional<QString> prefetch_in_flight() const;
    long long content_cache_bytes() const;

    // ---- the editing view's cache ----
    // The draft (when `prefer_draft`) or else the saved crop, clamped to width x height.
    std::optional<CropRect> current_preview_rect_for_path(const QString& path, int width,
                                                          int height, bool prefer_draft) const;
    CropRect current_trim_preview_rect_for_path(const QString& path, int width, int height) const;
    TrimPreviewCacheKey trim_preview_cache_key_for_path(const QString& path,
                                                        const CropRect& rect) const;
    TrimPreviewPayload build_trim_preview_payload(const QString& path, const CropRect& rect) const;
    // The same from a working image already loaded for `path`.
    TrimPreviewPayload build_trim_preview_payload(const QString& path, const CropRect& rect,
                                                  const vips::VImage& working) const;
    // The cached editing view when it is the one `path` would show now.
    std::optional<TrimPreviewPayload> cached_trim_preview_for(const QString& path) const;
    const std::optional<TrimPreviewCacheKey>& trim_preview_cache_key() const {
        return _trim_preview_cache_key;
    }
    void schedule_trim_preview_cache_for_path(const std::optional<QString>& path);
    void clear_trim_preview_cache();

    // ---- the settings page's stamp preview ----
    // The image it shows: the current row, else the first image; none for an empty list.
    std::optional<QString> settings_preview_current_path() const;
    QString settings_preview_cache_key() const;
    // A copy of everything the preview source reads.
    PreviewSourceInputs preview_source_inputs() const;
    void clear_settings_preview_cache();
    void update_settings_live_preview();
    void update_settings_live_preview_if_visible();
    // The source image the settings preview holds, if any.
    bool settings_preview_cached() const;

  Q_SIGNALS:
    // A picture was put on the main view; `has_image` when it is an image of the list.
    void content_applied(bool has_image);
    // The picture of the selection is shown, with the rectangle the crop boxes are to show.
    void selection_shown(const QString& path, int width, int height, const QRect& current_rect);
    // The selection's picture arrived or failed; the trimming controls follow.
    void selection_finished();
    // A selection was asked for; its picture is on its way.
    void selection_started();
    // The user drew a rectangle on the main view.
    void crop_drawn(const QRect& rect);

  private:
    struct ContentCache;
    void prefetch_neighbours();
    void start_prefetch(const QString& path);
    // `source` is the picture before conversion, when known.
    void show_selected_preview(const QString& path, const TrimPreviewPayload& content,
                               bool allow_refit, const QImage& source = QImage());
    void show_failed_preview();
    void run_pending_preview_refresh();
    void prime_trim_preview_cache_from_pending();
    bool editing() const { return _editing && _editing(); }
    bool settings_page_shown() const { return _settings_shown && _settings_shown(); }

    ImageList& _images;
    Stamps& _stamps;
    const Conversion& _conversion;
    const Theme& _theme;
    InteractiveWork& _work;
    std::function<bool()> _editing;
    std::function<bool()> _settings_shown;

    LineCropView* _view = nullptr;
    SettingsStampPreview* _settings_view = nullptr;

    std::optional<QString> _main_preview_identity;  // of the content last applied
    void show_reduced_editing_stand_in(const QString& path);
    int _encoded_quality = -1;                       // of the encoded picture last asked for
    std::optional<QString> _selected_output_identity;  // an image's output, shown last
    bool _pending_main_preview_refresh = false;
    bool _pending_settings_preview_refresh = false;
    QTimer* _preview_refresh_timer = nullptr;

    std::optional<QString> _pending_trim_preview_cache_path;
    std::optional<TrimPreviewCacheKey> _trim_preview_cache_key;
    std::optional<TrimPreviewPayload> _trim_preview_cache_payload;
    QTimer* _trim_preview_cache_timer = nullptr;

    std::optional<QString> _settings_preview_cache_key;
    std::shared_ptr<const SettingsPreviewPayload> _settings_preview_cache_payload;

    std::unique_ptr<ContentCache> _content_cache;
    // The selection waits for the neighbour picture already on its way instead of a decode of
    // its own.
    std::optional<QString> _awaiting_prefetch_path;
    QString _prefetch_path;  // of the newest neighbour request
    bool _awaiting_refit = true;
};
