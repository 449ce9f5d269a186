// The main preview: what the crop view shows for the selected image, when it is rebuilt, and the
// one-entry cache that readies the editing view of the selected image ahead of a trim; and the
// settings page's stamp preview with the cache of its source. Pictures are built on the background
// pool from a copy of the state and shown when they arrive.

#include "preview/previews.h"

#include <QTimer>
#include <QTransform>
#include <algorithm>
#include <list>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "app/text_lists.h"
#include "convert/conversion.h"
#include "convert/image_qt.h"
#include "convert/interactive_work.h"
#include "core/convert/encode.h"
#include "core/convert/prep_settings.h"
#include "core/convert/prepare.h"
#include "core/preview/crop_geometry.h"
#include "core/stamp/render.h"
#include "intake/image_list.h"
#include "preview/line_crop_view.h"
#include "preview/main_preview.h"
#include "stamp/settings_stamp_preview.h"
#include "stamp/stamps.h"
#include "ui/theme.h"
#include "ui/theme_style.h"

// The last preview source of the settings page: decoding, turning, cutting and fitting happen once
// per key, while a drag re-renders only the overlay.
struct SettingsPreviewPayload {
    vips::VImage image;
    QImage qimage;
    std::optional<CropRect> rect;
};

namespace {

int normal_rotation(int degrees) {
    return ((degrees % 360) + 360) % 360;
}

// The canvas edge while the list is empty, before the output size limits it.
constexpr int PLACEHOLDER_CANVAS_SIZE = 1600;

long long modification_time_ns(const QString& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path.toStdString(), error);
    if (error) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int round_even(double value) {
    return static_cast<int>(std::nearbyint(value));  // the default rounding mode ties to even
}

QString rect_text(const std::optional<CropRect>& rect) {
    if (!rect) {
        return QStringLiteral("none");
    }
    return QStringLiteral("%1,%2,%3,%4").arg(rect->x).arg(rect->y).arg(rect->w).arg(rect->h);
}

long long ten_thousandths(double value) {
    return static_cast<long long>(std::nearbyint(value * 10000.0));
}

QRect to_qrect(const pictorelle::Rect& r) {
    return QRect(r.x, r.y, r.w, r.h);
}

// Turns the view's repainting off for a batch of changes and back on, with one repaint, however
// the batch ends.
class ViewUpdatesOff {
  public:
    explicit ViewUpdatesOff(LineCropView* view, bool active = true)
        : _view(active ? view : nullptr) {
        if (_view != nullptr) _view->setUpdatesEnabled(false);
    }
    ~ViewUpdatesOff() {
        if (_view != nullptr) {
            _view->setUpdatesEnabled(true);
            _view->viewport()->update();
        }
    }
    ViewUpdatesOff(const ViewUpdatesOff&) = delete;
    ViewUpdatesOff& operator=(const ViewUpdatesOff&) = delete;

  private:
    LineCropView* _view;
};

}  // namespace

namespace {

QString identity_of(const QString& key, const QString& mode, const CropRect& rect, int width,
                    int height, int resize_long_edge, int rotation) {
    return QStringLiteral("%1:%2:%3,%4,%5,%6:%7x%8:%9:%10")
        .arg(key, mode)
        .arg(rect.x)
        .arg(rect.y)
        .arg(rect.w)
        .arg(rect.h)
        .arg(width)
        .arg(height)
        .arg(resize_long_edge)
        .arg(normal_rotation(rotation));
}

TrimPreviewCacheKey cache_key_of(const QString& key, const CropRect& rect, int resize_long_edge,
                                 int rotation, const pictorelle::StampSettings& stamp) {
    TrimPreviewCacheKey k;
    k.path_key = key;
    k.rect = rect;
    k.resize_long_edge = resize_long_edge;
    k.rotation = normal_rotation(rotation);
    k.stamp_enabled = stamp.stamp_enabled;
    k.stamp_text_enabled = stamp.stamp_text_enabled;
    k.stamp_logo_enabled = stamp.stamp_logo_enabled;
    k.stamp_text = QString::fromStdString(stamp.stamp_text);
    k.stamp_logo_path = QString::fromStdString(stamp.stamp_logo_path);
    k.stamp_opacity = stamp.stamp_opacity;
    k.stamp_size_key = QString::fromStdString(stamp.stamp_size_key);
    k.logo_size_key = QString::fromStdString(stamp.logo_size_key);
    k.stamp_text_color = QString::fromStdString(stamp.stamp_text_color);
    k.stamp_text_position_index = stamp.stamp_text_position_index;
    k.stamp_logo_position_index = stamp.stamp_logo_position_index;
    k.stamp_text_position_x = ten_thousandths(stamp.stamp_text_position.x);
    k.stamp_text_position_y = ten_thousandths(stamp.stamp_text_position.y);
    k.stamp_logo_position_x = ten_thousandths(stamp.stamp_logo_position.x);
    k.stamp_logo_position_y = ten_thousandths(stamp.stamp_logo_position.y);
    return k;
}

// The editing view of a loaded working image with the stamps laid out for `rect`.
TrimPreviewPayload trim_payload_of(const MainPreviewInputs& in, const CropRect& rect,
                                   const vips::VImage& working) {
    const CropRect clamped = pictorelle::clamp_rect(rect, working.width(), working.height());
    // Only the part holding the stamps: a layer of the working image's size would cost the window
    // a conversion of that size when it is shown.
    const std::optional<pictorelle::StampPatch> stamps = pictorelle::build_trim_preview_stamp_patch(
        working.width(), working.height(), clamped, in.stamp, in.resize_long_edge);
    TrimPreviewPayload payload;
    payload.base = image_to_display_qimage(working);
    if (stamps) payload.overlay = image_to_placed_qimage(stamps->image, stamps->x, stamps->y);
    payload.preview_crop = to_qrect(clamped);
    payload.current_rect = to_qrect(clamped);
    payload.width = working.width();
    payload.height = working.height();
    payload.identity = identity_of(in.key, QStringLiteral("editing"), clamped, working.width(),
                                   working.height(), in.resize_long_edge, in.rotation);
    return payload;
}

// A picture on_select shows, and the same picture before its stamp (null when there is none to
// tell, as for a frozen output).
struct BuiltContent {
    TrimPreviewPayload content;
    QImage source;
};

// The content on_select shows for an image, built from a copy of the window's state.
BuiltContent main_preview_content_of(const MainPreviewInputs& in) {
    const MainPreviewState state = build_main_preview_state(in);
    BuiltContent built;
    TrimPreviewPayload& content = built.content;
    content.base = image_to_display_qimage(state.display);
    if (state.source) {
        // Without a stamp both are the same pixels, shared.
        built.source = in.prep.stamp ? image_to_display_qimage(*state.source) : content.base;
    }
    if (state.overlay) content.overlay = image_to_qimage(*state.overlay);
    content.preview_crop = to_qrect(state.preview_crop);
    content.current_rect = to_qrect(state.current_rect);
    content.width = state.width;
    content.height = state.height;
    content.identity = identity_of(in.key, QString::fromStdString(state.mode), state.current_rect,
                                   state.display.width(), state.display.height(),
                                   in.resize_long_edge, in.rotation);
    return built;
}

// The picture as the file will hold it: encoded as the estimate encodes, and decoded again.
QImage webp_round_trip(const QImage& output, int quality) {
    pictorelle::WebpSaveParams params;
    params.quality = quality;
    params.method = pictorelle::WEBP_METHOD_ESTIMATE;
    const std::string bytes = pictorelle::encode_webp(qimage_to_image(output), params);
    // The decoder reads the bytes lazily: the picture is copied out while they live.
    const vips::VImage decoded = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    return image_to_display_qimage(decoded);
}

std::optional<CropRect> clamped_to(const std::optional<CropRect>& rect, int width, int height) {
    if (!rect) return std::nullopt;
    return pictorelle::clamp_rect(*rect, width, height);
}

}  // namespace

MainPreviewState build_main_preview_state(const MainPreviewInputs& in) {
    MainPreviewState state;
    if (in.editing) {
        const vips::VImage working =
            pictorelle::load_source_image(in.path, in.rotation, in.keep_metadata);
        state.width = working.width();
        state.height = working.height();
        const std::optional<CropRect> draft = clamped_to(in.draft, state.width, state.height);
        state.current_rect = draft ? *draft
                                   : clamped_to(in.crop, state.width, state.height)
                                         .value_or(CropRect{0, 0, state.width, state.height});
        state.display = working;
        if (auto overlay = pictorelle::build_trim_preview_stamp_overlay(
                working, state.current_rect, in.stamp, in.resize_long_edge)) {
            state.overlay = std::move(*overlay);
        }
        state.preview_crop = state.current_rect;
        state.mode = "editing";
        return state;
    }
    // The working image is needed only for its size here; the header tells it without a second
    // decode beside the preparation's own.
    const auto [width, height] = pictorelle::working_image_size(in.path, in.rotation);
    state.width = width;
    state.height = height;
    state.current_rect = clamped_to(in.crop, width, height).value_or(CropRect{0, 0, width, height});
    // Exactly what the conversion would write for this image (at most the preview's long edge);
    // the picture before its stamp serves the settings page's preview too.
    if (in.prep.frozen_output) {
        state.display = pictorelle::prepare_image_for_output(in.path, in.prep);
    } else {
        vips::VImage base = pictorelle::build_base_image_for_output(in.path, in.prep);
        state.display = pictorelle::normalise_to_srgb8(in.prep.stamp ? in.prep.stamp(base) : base);
        state.source = std::move(base);
    }
    state.preview_crop = CropRect{0, 0, state.display.width(), state.display.height()};
    state.mode = "preview";
    return state;
}

PreviewSource build_preview_source(const PreviewSourceInputs& in) {
    PreviewSource source;
    if (in.path && !in.editing) {
        // Cut and fitted as the output is, so JPEG and WebP sources decode reduced where the
        // output size allows.
        pictorelle::PrepSettings prep;
        prep.rotation = in.rotation;
        prep.crop = in.crop;
        prep.resize_long_edge = in.resize_long_edge;
        prep.keep_metadata = in.keep_metadata;
        source.image = pictorelle::build_base_image_for_output(*in.path, prep);
        return source;
    }
    if (in.path) {
        const vips::VImage working =
            pictorelle::load_source_image(*in.path, in.rotation, in.keep_metadata);
        const std::optional<CropRect> crop =
            in.crop
                ? std::optional(pictorelle::clamp_rect(*in.crop, working.width(), working.height()))
                : std::nullopt;
        if (!in.editing && crop) {
            source.image = working.extract_area(crop->x, crop->y, crop->w, crop->h);
        } else {
            source.image = working;
            source.rect = crop;
        }
    } else {
        // A blank canvas of the theme's preview colour, as large as an image the conversion writes.
        const std::vector<double> pixel{static_cast<double>(in.canvas_rgb[0]),
                                        static_cast<double>(in.canvas_rgb[1]),
                                        static_cast<double>(in.canvas_rgb[2]), 255.0};
        source.image =
            vips::VImage::black(PLACEHOLDER_CANVAS_SIZE, PLACEHOLDER_CANVAS_SIZE,
                                vips::VImage::option()->set("bands", 4))
                .new_from_image(pixel)
                .cast(VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    }
    if (in.resize_long_edge > 0) {
        const int old_w = source.image.width();
        const int old_h = source.image.height();
        source.image = pictorelle::fit_long_edge(source.image, in.resize_long_edge);
        if (source.rect && (source.image.width() != old_w || source.image.height() != old_h)) {
            const double sx = static_cast<double>(source.image.width()) / old_w;
            const double sy = static_cast<double>(source.image.height()) / old_h;
            const CropRect scaled{round_even(source.rect->x * sx), round_even(source.rect->y * sy),
                                  round_even(source.rect->w * sx), round_even(source.rect->h * sy)};
            source.rect =
                pictorelle::clamp_rect(scaled, source.image.width(), source.image.height());
        }
    }
    return source;
}

// ---- pictures ahead of the user ----

namespace {

// Everything the preview of one image is made from; equal keys give equal pictures. The file's
// modification time stands for its pixels.
struct ContentKey {
    QString path_key;
    long long modified = 0;
    int rotation = 0;
    std::optional<pictorelle::Rect> crop;
    int resize_long_edge = 0;  // of the preparation, so the preview's
    bool keep_metadata = false;
    bool stamp_effective = false;
    pictorelle::StampSettings stamp;
    const void* frozen = nullptr;

    friend bool operator==(const ContentKey&, const ContentKey&) = default;
};

ContentKey content_key_of(const QString& path, const MainPreviewInputs& in) {
    ContentKey key;
    key.path_key = in.key;
    key.modified = modification_time_ns(path);
    key.rotation = normal_rotation(in.rotation);
    key.crop = in.prep.crop;
    key.resize_long_edge = in.prep.resize_long_edge;
    key.keep_metadata = in.keep_metadata;
    key.stamp_effective = in.prep.stamp_effective;
    key.stamp = in.stamp;
    key.frozen = in.prep.frozen_output.get();
    return key;
}

long long bytes_of(const QImage& image) {
    return static_cast<long long>(image.sizeInBytes());
}

}  // namespace

// The preview pictures of recently shown images and of the neighbours readied for the next step,
// the newest first; bounded by count and by bytes.
struct Previews::ContentCache {
    struct Entry {
        ContentKey key;
        std::shared_ptr<const TrimPreviewPayload> content;
        QImage source;  // before the stamp; null when unknown
        long long bytes = 0;
    };
    std::list<Entry> entries;
    long long bytes = 0;

    const Entry* find(const ContentKey& key) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->key == key) {
                entries.splice(entries.begin(), entries, it);
                return &entries.front();
            }
        }
        return nullptr;
    }
    bool contains(const ContentKey& key) const {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.key == key; });
    }
    void put(const ContentKey& key, std::shared_ptr<const TrimPreviewPayload> content,
             const QImage& source) {
        entries.remove_if([&](const Entry& e) {
            if (e.key == key) bytes -= e.bytes;
            return e.key == key;
        });
        Entry entry{key, std::move(content), source, 0};
        entry.bytes = bytes_of(entry.content->base) + bytes_of(entry.content->overlay);
        if (!source.isNull() && source.constBits() != entry.content->base.constBits()) {
            entry.bytes += bytes_of(source);
        }
        bytes += entry.bytes;
        entries.push_front(std::move(entry));
        // The newest always stays, however large.
        while (entries.size() > 1 &&
               (static_cast<int>(entries.size()) > Previews::CONTENT_CACHE_ENTRIES ||
                bytes > Previews::CONTENT_CACHE_BYTES)) {
            bytes -= entries.back().bytes;
            entries.pop_back();
        }
    }
};

// ---- the room ----

Previews::Previews(ImageList& images, Stamps& stamps, const Conversion& conversion,
                   const Theme& theme, InteractiveWork& work, QObject* parent)
    : QObject(parent),
      _images(images),
      _stamps(stamps),
      _conversion(conversion),
      _theme(theme),
      _work(work),
      _content_cache(std::make_unique<ContentCache>()) {
    const auto make_timer = [this](auto slot) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, slot);
        return timer;
    };
    _preview_refresh_timer = make_timer([this] { run_pending_preview_refresh(); });
    _trim_preview_cache_timer = make_timer([this] { prime_trim_preview_cache_from_pending(); });
}

Previews::~Previews() = default;

LineCropView* Previews::build_main_view(QWidget* parent) {
    _view = new LineCropView([this](const QRect& rect) { Q_EMIT crop_drawn(rect); }, parent);
    _view->setObjectName(QStringLiteral("preview"));
    _view->setAccessibleName(QStringLiteral("画像プレビュー"));
    _view->setAccessibleDescription(QStringLiteral(
        "画像ファイルリストで選んだ画像です。トリミング中は枠をドラッグして範囲を決めます。"));
    // The view's drawing area takes the focus too and is listed on its own.
    _view->viewport()->setAccessibleName(QStringLiteral("画像プレビューの表示領域"));
    return _view;
}

SettingsStampPreview* Previews::build_settings_view(QWidget* parent) {
    _settings_view = new SettingsStampPreview(
        [this](const QString& action, const QString& target, double x, double y) {
            _stamps.handle_stamp_preview_click(action, target, x, y);
        },
        parent);
    _settings_view->setObjectName(QStringLiteral("settings_stamp_preview"));
    return _settings_view;
}

void Previews::apply_theme() {
    if (_view != nullptr) {
        const PreviewShellColors shell = preview_shell_colors(_theme.name());
        _view->normal_background = shell.normal_background;
        _view->trimming_background = shell.trimming_background;
        _view->border_color = shell.border;
        // The edit flag is the truth; the view follows it if the two ever differ.
        if (_view->trim_enabled() != editing()) {
            _view->set_trim_enabled(editing());
        } else {
            _view->apply_shell_background();
        }
        _view->viewport()->update();
    }
    if (_settings_view != nullptr) {
        _settings_view->set_theme(_theme.name());
    }
}

// ---- main preview ----

vips::VImage Previews::load_working_image(const QString& path) const {
    // The same decode the preparation does, so that rectangles mean the same pixels.
    return pictorelle::load_source_image(path.toStdString(), _images.rotation(path),
                                         _conversion.keep_metadata_enabled());
}

MainPreviewInputs Previews::main_preview_inputs_for(const QString& path) const {
    MainPreviewInputs in;
    in.path = path.toStdString();
    in.key = path_key_of(path);
    in.rotation = _images.rotation(path);
    in.keep_metadata = _conversion.keep_metadata_enabled();
    in.editing = editing();
    in.draft = _images.draft(path);
    in.crop = _images.crop(path);
    in.resize_long_edge = _conversion.resize_long_edge();
    in.stamp = _stamps.settings();
    in.prep = _conversion.prep_settings_for(path);
    if (in.prep.resize_long_edge <= 0 || in.prep.resize_long_edge > PREVIEW_LONG_EDGE_LIMIT) {
        in.prep.resize_long_edge = PREVIEW_LONG_EDGE_LIMIT;
    }
    return in;
}

MainPreviewState Previews::build_main_preview_state(const QString& path) const {
    return ::build_main_preview_state(main_preview_inputs_for(path));
}

void Previews::apply_main_preview_content(const QImage& base, const QImage& overlay, bool has_image,
                                          bool finalize,
                                          const std::optional<QString>& preview_identity,
                                          const std::optional<QRect>& preview_crop,
                                          bool show_stamp_grid, bool allow_refit,
                                          const QSize& logical_size) {
    // A new content is fitted; the same content again keeps its on-screen size so the picture
    // does not jump when only its overlay changes.
    bool fit = false;
    if (preview_identity != _main_preview_identity) {
        _main_preview_identity = preview_identity;
        fit = allow_refit;
    } else {
        fit = !has_image && allow_refit;
    }
    const ViewUpdatesOff updates_off(_view, finalize);
    _view->set_stamp_grid(show_stamp_grid);
    _view->set_image(base, overlay, fit, preview_crop, logical_size);
    _view->set_trim_enabled(editing() && has_image);
    Q_EMIT content_applied(has_image);
}

std::optional<TrimPreviewPayload> Previews::cached_trim_preview_for(const QString& path) const {
    if (!_trim_preview_cache_payload || !_trim_preview_cache_key) return std::nullopt;
    // The stored key carries the image and its rotation, so the stored size is this image's.
    const int width = _trim_preview_cache_payload->width;
    const int height = _trim_preview_cache_payload->height;
    const CropRect rect = current_trim_preview_rect_for_path(path, width, height);
    // The cache holds the saved crop; a draft that differs must be shown instead.
    const CropRect wanted = current_preview_rect_for_path(path, width, height, true).value_or(rect);
    if (wanted != rect || trim_preview_cache_key_for_path(path, rect) != _trim_preview_cache_key) {
        return std::nullopt;
    }
    return _trim_preview_cache_payload;
}

void Previews::show_selected_preview(const QString& path, const TrimPreviewPayload& content,
                                     bool allow_refit, const QImage& source) {
    {
        const ViewUpdatesOff updates_off(_view);
        const bool show_grid =
            _stamps.settings().stamp_enabled && !editing() && !_images.crop(path).has_value();
        apply_main_preview_content(content.base, content.overlay, true, false, content.identity,
                                   content.preview_crop, show_grid, allow_refit);
        // The picture before conversion, readied with the output, is what holding the button
        // shows; the editing view has nothing to compare.
        if (!editing()) _view->set_compare_image(source);
        _selected_output_identity = content.identity;
        update_settings_live_preview_if_visible();
        Q_EMIT selection_shown(path, content.width, content.height, content.current_rect);
    }
    Q_EMIT selection_finished();
    // What the file will hold, then the neighbours, then the editing view of this image.
    refresh_encoded_output();
    if (!editing()) prefetch_neighbours();
}

namespace {

const QString REDUCED_STAND_IN_PREFIX = QStringLiteral(":reduced:");

}  // namespace

bool Previews::showing_reduced_stand_in() const {
    return _main_preview_identity && _main_preview_identity->startsWith(REDUCED_STAND_IN_PREFIX);
}

// Trimming starts on the picture already shown when it is the whole image (no crop, no frozen
// output): the unstamped picture, stretched to the working image's size, so the editing frame
// is at once where it will be. Editing waits for the full-size picture.
void Previews::show_reduced_editing_stand_in(const QString& path) {
    const QString key = path_key_of(path);
    if (_view == nullptr || !_view->has_image() || !_main_preview_identity ||
        _main_preview_identity != _selected_output_identity ||
        !_main_preview_identity->startsWith(key + QLatin1Char(':')) ||
        _images.crop(path).has_value() || _images.frozen_output(path) != nullptr) {
        return;
    }
    const std::optional<QSize> size = _images.working_size(path);
    if (!size) return;
    const int width = size->width();
    const int height = size->height();
    const QImage unstamped = _view->current_source_qimage();
    const QImage picture = unstamped.isNull() ? _view->current_base_qimage() : unstamped;
    if (picture.isNull() || width <= 0 || height <= 0) return;
    const CropRect draft = _images.draft(path).value_or(CropRect{0, 0, width, height});
    apply_main_preview_content(picture, QImage(), true, true, REDUCED_STAND_IN_PREFIX + key,
                               QRect(draft.x, draft.y, draft.w, draft.h), false, true,
                               QSize(width, height));
}

void Previews::refresh_encoded_output(bool always) {
    const int quality = _conversion.quality();
    if (!always && quality == _encoded_quality) return;
    _encoded_quality = quality;
    // Only an image's output is encoded: not the empty list's canvas, not a failure.
    if (_view == nullptr || editing() || !_view->has_image() || !_main_preview_identity ||
        _main_preview_identity != _selected_output_identity) {
        _work.cancel(InteractiveKind::EncodedPreview);
        return;
    }
    _view->set_encoded_image(QImage());
    _work.start(InteractiveKind::EncodedPreview,
                [this, output = _view->current_base_qimage(), identity = *_main_preview_identity,
                 quality](const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
                    QImage encoded = webp_round_trip(output, quality);
                    return [this, identity, encoded = std::move(encoded)] {
                        // Only onto the picture it was made from.
                        if (editing() || _main_preview_identity != identity) return;
                        _view->set_encoded_image(encoded);
                    };
                });
}

void Previews::show_failed_preview() {
    {
        const ViewUpdatesOff updates_off(_view);
        // Nothing is announced: the view goes empty and the next selection tries again.
        clear_trim_preview_cache();
        apply_main_preview_content(QImage(), QImage(), false, false, MAIN_PREVIEW_ERROR_IDENTITY);
        update_settings_live_preview_if_visible();
    }
    Q_EMIT selection_finished();
}

bool Previews::main_preview_pending() const {
    return _work.pending(InteractiveKind::MainPreview) || _awaiting_prefetch_path.has_value();
}

void Previews::show_turned_at_once(const QString& path, int degrees) {
    if (_view == nullptr || !_view->has_image() || !_main_preview_identity ||
        showing_reduced_stand_in() ||
        !_main_preview_identity->startsWith(path_key_of(path) + QLatin1Char(':'))) {
        return;
    }
    QTransform turn;
    turn.rotate(degrees);
    const QImage shown = _view->current_base_qimage();
    const QSize turned_size = degrees % 180 != 0 ? shown.size().transposed() : shown.size();
    // The full-size working image of a large photo is reduced first; the turned picture then
    // stands in, at the working image's size, until the prepared one arrives.
    const bool reduce = editing() && std::max(shown.width(), shown.height()) > TURN_STAND_IN_EDGE;
    const QImage base = (reduce ? shown.scaled(TURN_STAND_IN_EDGE, TURN_STAND_IN_EDGE,
                                               Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                : shown)
                            .transformed(turn);
    QImage overlay = _view->current_overlay_qimage();
    if (!overlay.isNull()) {
        // A stamp layer covering part of the picture turns with it, to where that part goes.
        const QRectF whole = turn.mapRect(QRectF(QPointF(0, 0), QSizeF(shown.size())));
        const QRectF part = turn.mapRect(QRectF(overlay.offset(), QSizeF(overlay.size())));
        overlay = overlay.transformed(turn);
        overlay.setOffset((part.topLeft() - whole.topLeft()).toPoint());
    }
    // While trimming the picture is the working image, whose rectangles were turned with it.
    std::optional<QRect> crop;
    if (editing()) {
        if (const std::optional<CropRect> rect = current_preview_rect_for_path(
                path, turned_size.width(), turned_size.height(), true)) {
            crop = QRect(rect->x, rect->y, rect->w, rect->h);
        }
    }
    const bool show_grid =
        _stamps.settings().stamp_enabled && !editing() && !_images.crop(path).has_value();
    const QString identity =
        reduce ? REDUCED_STAND_IN_PREFIX + path_key_of(path)
               : QStringLiteral(":turned:%1:%2").arg(path_key_of(path)).arg(degrees);
    apply_main_preview_content(base, overlay, true, true, identity, crop, show_grid, true,
                               reduce ? turned_size : QSize());
}

void Previews::on_select(int row, bool allow_refit) {
    if (row < 0 || row >= _images.count()) {
        _awaiting_prefetch_path.reset();
        Q_EMIT selection_started();
        return;
    }
    const QString path = _images.files().at(row);
    if (editing()) {
        if (const std::optional<TrimPreviewPayload> cached = cached_trim_preview_for(path)) {
            // Ready at once: whatever is still being built for the view is out of date.
            _work.cancel(InteractiveKind::MainPreview);
            show_selected_preview(path, *cached, allow_refit);
            return;
        }
        // The full-size picture takes a while; the one on screen stands in for it meanwhile.
        show_reduced_editing_stand_in(path);
    }
    _awaiting_prefetch_path.reset();
    MainPreviewInputs inputs = main_preview_inputs_for(path);
    if (!editing()) {
        const ContentKey key = content_key_of(path, inputs);
        if (const ContentCache::Entry* hit = _content_cache->find(key)) {
            // Readied ahead: shown now, and whatever is still being built for the view is stale.
            _work.cancel(InteractiveKind::MainPreview);
            const std::shared_ptr<const TrimPreviewPayload> content = hit->content;
            const QImage source = hit->source;
            show_selected_preview(path, *content, allow_refit, source);
            return;
        }
        if (_work.pending(InteractiveKind::Prefetch) && prefetch_in_flight() == path) {
            // The picture is on its way already; a decode of its own would only compete with it.
            _work.cancel(InteractiveKind::MainPreview);
            _awaiting_prefetch_path = path;
            _awaiting_refit = allow_refit;
            Q_EMIT selection_started();
            return;
        }
    }
    // A neighbour of another image is of no use now; its result is dropped.
    _work.cancel(InteractiveKind::Prefetch);
    // Decoding and preparing happen on a worker; the previous picture stays until this one is
    // ready, and a newer selection makes this one's result go unseen.
    const bool cacheable = !editing();
    _work.start(InteractiveKind::MainPreview,
                [this, inputs = std::move(inputs), path, allow_refit,
                 cacheable](const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
                    try {
                        auto built = std::make_shared<BuiltContent>(main_preview_content_of(inputs));
                        auto content =
                            std::make_shared<const TrimPreviewPayload>(std::move(built->content));
                        const ContentKey key = content_key_of(path, inputs);
                        return [this, path, content, source = built->source, key, allow_refit,
                                cacheable] {
                            if (cacheable) _content_cache->put(key, content, source);
                            show_selected_preview(path, *content, allow_refit, source);
                        };
                    } catch (...) {
                        return [this] { show_failed_preview(); };
                    }
                });
    Q_EMIT selection_started();
}

bool Previews::content_cached(const QString& path) const {
    return _content_cache->contains(content_key_of(path, main_preview_inputs_for(path)));
}

long long Previews::content_cache_bytes() const {
    return _content_cache->bytes;
}

std::optional<QString> Previews::prefetch_in_flight() const {
    if (!_work.pending(InteractiveKind::Prefetch)) return std::nullopt;
    return _prefetch_path;
}

void Previews::prefetch_neighbours() {
    // Only behind a shown picture, never beside one still awaited.
    if (editing() || main_preview_pending() || _work.pending(InteractiveKind::Prefetch)) return;
    const int row = _images.current_row();
    if (row < 0 || row >= _images.count()) return;
    // The next and the previous image first: the arrow keys' next steps.
    for (const int step : {1, -1, 2}) {
        const int neighbour = row + step;
        if (neighbour < 0 || neighbour >= _images.count()) continue;
        const QString path = _images.files().at(neighbour);
        if (!content_cached(path)) {
            start_prefetch(path);
            return;
        }
    }
    // Every neighbour is ready: the editing view of the shown image comes last.
    schedule_trim_preview_cache_for_path(_images.files().at(row));
}

void Previews::start_prefetch(const QString& path) {
    _prefetch_path = path;
    _work.start(
        InteractiveKind::Prefetch,
        [this, inputs = main_preview_inputs_for(path),
         path](const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
            const ContentKey key = content_key_of(path, inputs);
            try {
                auto built = std::make_shared<BuiltContent>(main_preview_content_of(inputs));
                auto content =
                    std::make_shared<const TrimPreviewPayload>(std::move(built->content));
                return [this, path, key, content, source = built->source] {
                    _content_cache->put(key, content, source);
                    if (_awaiting_prefetch_path == path) {
                        _awaiting_prefetch_path.reset();
                        show_selected_preview(path, *content, _awaiting_refit, source);
                        return;
                    }
                    prefetch_neighbours();
                };
            } catch (...) {
                return [this, path] {
                    if (_awaiting_prefetch_path == path) {
                        _awaiting_prefetch_path.reset();
                        show_failed_preview();
                        return;
                    }
                    // An unreadable neighbour is not tried again; the editing view still comes.
                    const int row = _images.current_row();
                    if (!editing() && !main_preview_pending() && row >= 0 && row < _images.count()) {
                        schedule_trim_preview_cache_for_path(_images.files().at(row));
                    }
                };
            }
        });
}

void Previews::update_main_preview_placeholder() {
    _awaiting_prefetch_path.reset();
    _work.cancel(InteractiveKind::Prefetch);
    _work.start(InteractiveKind::MainPreview,
                [this, inputs = preview_source_inputs(), stamps = _stamps.settings()](
                    const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
                    try {
                        const PreviewSource source = build_preview_source(inputs);
                        const std::optional<vips::VImage> overlay =
                            pictorelle::build_stamp_overlay(source.image, stamps, source.rect);
                        const QImage base = image_to_display_qimage(source.image);
                        const QImage over = overlay ? image_to_qimage(*overlay) : QImage();
                        return [this, base, over] {
                            apply_main_preview_content(
                                base, over, false, true, MAIN_PREVIEW_PLACEHOLDER_IDENTITY,
                                std::nullopt, _stamps.settings().stamp_enabled);
                            update_settings_live_preview_if_visible();
                        };
                    } catch (...) {
                        // Without a canvas the view shows nothing rather than a stale image.
                        return [this] {
                            apply_main_preview_content(QImage(), QImage(), false, true,
                                                       MAIN_PREVIEW_PLACEHOLDER_IDENTITY);
                            update_settings_live_preview_if_visible();
                        };
                    }
                });
}

void Previews::refresh_preview_from_current_selection() {
    // This refresh answers every main refresh asked for before it.
    _pending_main_preview_refresh = false;
    int row = _images.current_row();
    if (row < 0 && !_images.is_empty()) {
        _images.select_row(0, false);
        row = _images.current_row();
    }
    if (row >= 0 && row < _images.count()) {
        on_select(row);
        return;
    }
    clear_trim_preview_cache();
    update_main_preview_placeholder();
}

void Previews::request_preview_refresh(bool main_preview, bool settings_preview, int delay_ms) {
    _pending_main_preview_refresh = _pending_main_preview_refresh || main_preview;
    _pending_settings_preview_refresh = _pending_settings_preview_refresh || settings_preview;
    const bool main_due = _pending_main_preview_refresh && !settings_page_shown();
    if (main_due || _pending_settings_preview_refresh) {
        _preview_refresh_timer->start(std::max(0, delay_ms));
    }
}

bool Previews::preview_refresh_pending() const {
    return _preview_refresh_timer->isActive();
}

int Previews::preview_refresh_delay_ms() const {
    return _preview_refresh_timer->interval();
}

bool Previews::countdown_pending() const {
    return _preview_refresh_timer->isActive() || _trim_preview_cache_timer->isActive();
}

void Previews::run_pending_preview_refresh() {
    const bool main_pending = _pending_main_preview_refresh;
    const bool settings_pending = _pending_settings_preview_refresh;
    _pending_settings_preview_refresh = false;
    if (main_pending && !settings_page_shown()) {
        _pending_main_preview_refresh = false;
        refresh_preview_from_current_selection();
        return;
    }
    if (settings_pending) update_settings_live_preview_if_visible();
}

void Previews::set_trim_enabled(bool enabled) {
    if (_view != nullptr) _view->set_trim_enabled(enabled);
}

// ---- trim preview cache ----

std::optional<CropRect> Previews::current_preview_rect_for_path(const QString& path, int width,
                                                                int height,
                                                                bool prefer_draft) const {
    if (prefer_draft) {
        if (const std::optional<CropRect> draft = _images.draft(path)) {
            return pictorelle::clamp_rect(*draft, width, height);
        }
    }
    if (const std::optional<CropRect> crop = _images.crop(path)) {
        return pictorelle::clamp_rect(*crop, width, height);
    }
    return std::nullopt;
}

CropRect Previews::current_trim_preview_rect_for_path(const QString& path, int width,
                                                      int height) const {
    return current_preview_rect_for_path(path, width, height, false)
        .value_or(CropRect{0, 0, width, height});
}

TrimPreviewCacheKey Previews::trim_preview_cache_key_for_path(const QString& path,
                                                              const CropRect& rect) const {
    return cache_key_of(path_key_of(path), rect, _conversion.resize_long_edge(),
                        _images.rotation(path), _stamps.settings());
}

TrimPreviewPayload Previews::build_trim_preview_payload(const QString& path,
                                                        const CropRect& rect) const {
    return build_trim_preview_payload(path, rect, load_working_image(path));
}

TrimPreviewPayload Previews::build_trim_preview_payload(const QString& path, const CropRect& rect,
                                                        const vips::VImage& working) const {
    return trim_payload_of(main_preview_inputs_for(path), rect, working);
}

void Previews::schedule_trim_preview_cache_for_path(const std::optional<QString>& path) {
    if (!path) {
        clear_trim_preview_cache();
        return;
    }
    _pending_trim_preview_cache_path = path;
    _trim_preview_cache_timer->start(0);
}

void Previews::prime_trim_preview_cache_from_pending() {
    const std::optional<QString> path = std::exchange(_pending_trim_preview_cache_path, {});
    if (!path || editing()) return;
    // The image may have left the list between the scheduling and now.
    if (!_images.contains(*path)) {
        return;
    }
    // Built on a worker; the fill happens here, unless the cache was cleared in the meantime
    // (every clearing makes this request stale).
    _work.start(
        InteractiveKind::TrimPreview,
        [this, inputs = main_preview_inputs_for(*path)](
            const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
            try {
                // One decode serves both the key and the payload.
                const vips::VImage working = pictorelle::load_source_image(
                    inputs.path, inputs.rotation, inputs.keep_metadata);
                const CropRect rect =
                    clamped_to(inputs.crop, working.width(), working.height())
                        .value_or(CropRect{0, 0, working.width(), working.height()});
                auto filled =
                    std::make_shared<const std::pair<TrimPreviewCacheKey, TrimPreviewPayload>>(
                        cache_key_of(inputs.key, rect, inputs.resize_long_edge, inputs.rotation,
                                     inputs.stamp),
                        trim_payload_of(inputs, rect, working));
                return [this, filled] {
                    _trim_preview_cache_payload = filled->second;
                    _trim_preview_cache_key = filled->first;
                };
            } catch (...) {
                return [this] { clear_trim_preview_cache(); };
            }
        });
}

void Previews::clear_trim_preview_cache() {
    _work.cancel(InteractiveKind::TrimPreview);
    _trim_preview_cache_key.reset();
    _trim_preview_cache_payload.reset();
    _pending_trim_preview_cache_path.reset();
    _trim_preview_cache_timer->stop();
}

// ---- the settings page's stamp preview ----

std::optional<QString> Previews::settings_preview_current_path() const {
    if (_images.is_empty()) {
        return std::nullopt;
    }
    const int row = _images.current_row();
    return _images.files().value(row >= 0 && row < _images.count() ? row : 0);
}

QString Previews::settings_preview_cache_key() const {
    const std::optional<QString> path = settings_preview_current_path();
    const int resize_long_edge = _conversion.resize_long_edge();
    if (!path) {
        return QStringLiteral("empty|%1|%2").arg(_theme.name()).arg(resize_long_edge);
    }
    std::optional<CropRect> active;
    if (editing() && _images.draft(*path)) {
        active = _images.draft(*path);
    } else if (_images.crop(*path)) {
        active = _images.crop(*path);
    }
    // The metadata choice decides whether a wide-gamut source keeps its profile, so its pixels too.
    return QStringLiteral("file|%1|%2|%3|%4|%5|%6|%7")
        .arg(path_key_of(*path))
        .arg(modification_time_ns(*path))
        .arg(((_images.rotation(*path) % 360) + 360) % 360)
        .arg(rect_text(active))
        .arg(editing() ? 1 : 0)
        .arg(resize_long_edge)
        .arg(_conversion.keep_metadata_enabled() ? 1 : 0);
}

PreviewSourceInputs Previews::preview_source_inputs() const {
    PreviewSourceInputs in;
    if (const std::optional<QString> path = settings_preview_current_path()) {
        in.path = path->toStdString();
        in.rotation = _images.rotation(*path);
        in.crop = _images.crop(*path);
    }
    in.keep_metadata = _conversion.keep_metadata_enabled();
    in.editing = editing();
    const QColor colour = _theme.color(QStringLiteral("preview_bg"));
    in.canvas_rgb[0] = static_cast<unsigned char>(colour.red());
    in.canvas_rgb[1] = static_cast<unsigned char>(colour.green());
    in.canvas_rgb[2] = static_cast<unsigned char>(colour.blue());
    in.resize_long_edge = _conversion.resize_long_edge();
    return in;
}

void Previews::clear_settings_preview_cache() {
    _settings_preview_cache_key.reset();
    _settings_preview_cache_payload.reset();
}

bool Previews::settings_preview_cached() const {
    return _settings_preview_cache_payload != nullptr;
}

void Previews::update_settings_live_preview_if_visible() {
    if (settings_page_shown()) {
        update_settings_live_preview();
    }
}

void Previews::update_settings_live_preview() {
    if (_settings_view == nullptr) {
        return;
    }
    const pictorelle::StampSettings& stamp = _stamps.settings();
    _settings_view->set_theme(_theme.name());
    _settings_view->set_stamp_state(
        stamp.stamp_text_enabled, stamp.stamp_logo_enabled,
        QPointF(stamp.stamp_text_position.x, stamp.stamp_text_position.y),
        QPointF(stamp.stamp_logo_position.x, stamp.stamp_logo_position.y));
    const QString key = settings_preview_cache_key();
    std::shared_ptr<const SettingsPreviewPayload> cached;
    if (_settings_preview_cache_payload && _settings_preview_cache_key == key) {
        cached = _settings_preview_cache_payload;
    }
    // Outside an edit the main preview's picture before its stamp is this source exactly, at the
    // same size; when it is at hand no decode is needed.
    QImage at_hand;
    if (!cached && !editing()) {
        if (const std::optional<QString> path = settings_preview_current_path()) {
            if (const ContentCache::Entry* hit =
                    _content_cache->find(content_key_of(*path, main_preview_inputs_for(*path)))) {
                at_hand = hit->source;
            }
        }
    }
    // The source (once per key) and the overlay (every time) are made on a worker; the widget
    // keeps its last images until they arrive.
    _work.start(
        InteractiveKind::SettingsPreview,
        [this, key, cached, at_hand,
         inputs = cached || !at_hand.isNull() ? PreviewSourceInputs{} : preview_source_inputs(),
         stamps = stamp](const InteractiveWork::Ticket&) -> InteractiveWork::Delivery {
            try {
                std::shared_ptr<const SettingsPreviewPayload> payload = cached;
                if (!payload && !at_hand.isNull()) {
                    auto built = std::make_shared<SettingsPreviewPayload>();
                    built->image = qimage_to_image(at_hand);
                    built->qimage = at_hand;
                    payload = std::move(built);
                }
                if (!payload) {
                    PreviewSource source = build_preview_source(inputs);
                    auto built = std::make_shared<SettingsPreviewPayload>();
                    built->qimage = image_to_display_qimage(source.image);
                    built->image = std::move(source.image);
                    built->rect = source.rect;
                    payload = std::move(built);
                }
                const std::optional<vips::VImage> overlay =
                    pictorelle::build_stamp_overlay(payload->image, stamps, payload->rect);
                const QImage over = overlay ? image_to_qimage(*overlay) : QImage();
                return [this, key, payload, over] {
                    if (payload != _settings_preview_cache_payload) {
                        _settings_preview_cache_payload = payload;
                        _settings_preview_cache_key = key;
                    }
                    _settings_view->set_images(payload->qimage, over);
                };
            } catch (...) {
                // An image that cannot be read shows the empty frame, as the main preview does;
                // the next refresh tries again.
                return [this] {
                    clear_settings_preview_cache();
                    _settings_view->set_images(QImage(), QImage());
                };
            }
        });
}
