/* The loader module's entry points on any bytes, as gdk-pixbuf drives them: begin_load, the bytes
 * in pieces (the first byte of the input sets the split, the header's size callback may refuse
 * the pixels), stop_load. Every call ends in a pixbuf of the header's size or a GError, never both,
 * never neither; the library's pixel cap stays the default, as in the installed loader. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk-pixbuf/gdk-pixbuf-io.h>

#include <stdint.h>
#include <stdlib.h>

void fill_vtable(GdkPixbufModule* module);

typedef struct {
    int width, height; /* from the size callback */
    int refuse_pixels;
    int prepared;
} Seen;

static void on_size(gint* width, gint* height, gpointer data) {
    Seen* seen = data;
    seen->width = *width;
    seen->height = *height;
    if (*width <= 0 || *height <= 0) abort();
    if (seen->refuse_pixels) *width = *height = 0;
}

static void on_prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
    (void)animation;
    Seen* seen = data;
    if (gdk_pixbuf_get_width(pixbuf) != seen->width || gdk_pixbuf_get_height(pixbuf) != seen->height) abort();
    seen->prepared = 1;
}

static void on_updated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    (void)pixbuf, (void)x, (void)y, (void)width, (void)height, (void)data;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static GdkPixbufModule module;
    if (module.begin_load == NULL) fill_vtable(&module);
    Seen seen = {.refuse_pixels = (data[0] & 0x80) != 0};
    const size_t split = data[0] & 0x0F;
    ++data, --size;

    GError* error = NULL;
    gpointer context = module.begin_load(on_size, on_prepared, on_updated, &seen, &error);
    if (context == NULL) abort();
    gboolean ok = TRUE;
    const size_t first = split < size ? split : size;
    if (first > 0) ok = module.load_increment(context, data, (guint)first, &error);
    if (ok && size > first) ok = module.load_increment(context, data + first, (guint)(size - first), &error);
    const gboolean stopped = module.stop_load(context, ok ? &error : NULL);
    if (ok && stopped) {
        if (error != NULL || (!seen.prepared && !seen.refuse_pixels)) abort();
    } else if (error == NULL || error->message == NULL || error->message[0] == '\0') {
        abort();
    }
    if (error != NULL) g_error_free(error);
    return 0;
}
