/* gdk-pixbuf loader module for compact files (image/x-ostrel-compact), both kinds, on libostrel.
 *
 * Incremental: the bytes are gathered as they come and decoded once the file is complete (a
 * compact file holds one tile-part and one AV1 frame; nothing can be shown before the end). The
 * size is announced from the 5-byte header as soon as it is there, so that a caller that only
 * asks for the size (gdk_pixbuf_get_file_info) or sets a smaller one (thumbnailers) learns it
 * without any decoding. The library's default pixel cap applies; its reasons come back in the
 * GError. */
#define GDK_PIXBUF_ENABLE_BACKEND /* the module interface */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <ostrel.h>

#include <string.h>

/* No compact file that the library's pixel cap lets through comes near this. */
#define OSTREL_LOADER_MAX_FILE (256u * 1024u * 1024u)

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* data;
    gboolean size_announced;
    gboolean wants_pixels; /* FALSE once size_func has set a size of 0: only the size was asked */
} OstrelContext;

static void set_error(GError** error, int status, const char* message) {
    int code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    if (status == OSTREL_ERROR_OUT_OF_MEMORY || status == OSTREL_ERROR_TOO_LARGE)
        code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    else if (status == OSTREL_ERROR_UNSUPPORTED) code = GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION;
    g_set_error(error, GDK_PIXBUF_ERROR, code, "Compact file: %s",
                message != NULL ? message : ostrel_status_text(status));
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    (void)error;
    OstrelContext* context = g_new0(OstrelContext, 1);
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    context->data = g_byte_array_new();
    context->wants_pixels = TRUE;
    return context;
}

/* Reads the header once its 5 bytes are there and tells the caller the size. */
static gboolean announce_size(OstrelContext* context, GError** error) {
    if (context->size_announced || context->data->len < 5) return TRUE;
    ostrel_header header = {.struct_size = sizeof header};
    char* message = NULL;
    const ostrel_status status = ostrel_read_header(context->data->data, context->data->len, &header, &message);
    if (status != OSTREL_OK) {
        set_error(error, status, message);
        ostrel_free(message);
        return FALSE;
    }
    context->size_announced = TRUE;
    int width = (int)header.width, height = (int)header.height;
    /* A side of 0 would tell the caller nothing (to gdk-pixbuf it means "no pixels wanted"): the
     * decoder refuses such a file with its reason at the end. */
    if (context->size_func != NULL && width > 0 && height > 0) {
        context->size_func(&width, &height, context->user_data);
        if (width == 0 || height == 0) context->wants_pixels = FALSE;
    }
    return TRUE;
}

static gboolean load_increment(gpointer data, const guchar* buffer, guint size, GError** error) {
    OstrelContext* context = data;
    if (size > OSTREL_LOADER_MAX_FILE - context->data->len) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Compact file: more than %u bytes",
                    OSTREL_LOADER_MAX_FILE);
        return FALSE;
    }
    g_byte_array_append(context->data, buffer, size);
    return announce_size(context, error);
}

static void free_pixels(guchar* pixels, gpointer data) {
    (void)data;
    ostrel_free(pixels);
}

/* The decoded samples, gray or RGB without padding, as an RGB pixbuf. RGB samples become the
 * pixbuf's own (*pixels is then NULL): no second copy of a picture that may be up to the pixel
 * cap; gray ones are spread into a new pixbuf. NULL when there is no memory. */
static GdkPixbuf* to_pixbuf(uint8_t** pixels, const ostrel_header* header) {
    const int width = (int)header->width, height = (int)header->height;
    if (header->channels == 3) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(*pixels, GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                                     free_pixels, NULL);
        if (pixbuf != NULL) *pixels = NULL;
        return pixbuf;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (pixbuf == NULL) return NULL;
    guchar* out = gdk_pixbuf_get_pixels(pixbuf);
    const size_t stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
    for (size_t y = 0; y < header->height; ++y) {
        guchar* row = out + y * stride;
        const uint8_t* gray = *pixels + y * header->width;
        for (size_t x = 0; x < header->width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = gray[x];
    }
    return pixbuf;
}

static gboolean stop_load(gpointer data, GError** error) {
    OstrelContext* context = data;
    gboolean ok = FALSE;
    if (context->data->len < 5) {
        /* ostrel_read_header gives the reason (shorter than the header). */
        ostrel_header header = {.struct_size = sizeof header};
        char* message = NULL;
        set_error(error, ostrel_read_header(context->data->data, context->data->len, &header, &message), message);
        ostrel_free(message);
    } else if (!context->wants_pixels) {
        ok = TRUE;
    } else {
        ostrel_header header = {.struct_size = sizeof header};
        uint8_t* pixels = NULL;
        char* message = NULL;
        const ostrel_status status =
            ostrel_decode(context->data->data, context->data->len, NULL, &pixels, &header, &message);
        g_byte_array_set_size(context->data, 0);
        if (status != OSTREL_OK) {
            set_error(error, status, message);
        } else {
            GdkPixbuf* pixbuf = to_pixbuf(&pixels, &header);
            if (pixbuf == NULL) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                            "Compact file: no memory for a %u x %u picture", header.width, header.height);
            } else {
                if (context->prepared_func != NULL) context->prepared_func(pixbuf, NULL, context->user_data);
                if (context->updated_func != NULL)
                    context->updated_func(pixbuf, 0, 0, (int)header.width, (int)header.height, context->user_data);
                g_object_unref(pixbuf);
                ok = TRUE;
            }
        }
        ostrel_free(pixels);
        ostrel_free(message);
    }
    g_byte_array_unref(context->data);
    g_free(context);
    return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    /* Used where gdk-pixbuf is built without GIO's type sniffing (Debian's chooses by the type):
     * the kind byte and the fixed bytes after the header, 'z' a zero byte, 'x' any byte. */
    static GdkPixbufModulePattern signature[] = {
        {"/xxxxz\x14\x01\x40", " xxxxz   ", 100}, /* kind 47: Lqcc 20, component 1, reversible */
        {")xxxxxx\x01\x01", " xxxxxxz ", 80},     /* kind 41: TPsot 0 of TNsot 1 */
        {"\xa0", " ", 20},                        /* kind 160 */
        {"\xa1", " ", 20},                        /* kind 161 */
        {NULL, NULL, 0}};
    static gchar* mime_types[] = {"image/x-ostrel-compact", NULL};
    static gchar* extensions[] = {"jpc", "img", NULL};
    info->name = "ostrel";
    info->signature = signature;
    info->description = "Ostrel compact picture";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "Ostrel-no-licence-yet"; /* as packaging/debian/copyright */
}
