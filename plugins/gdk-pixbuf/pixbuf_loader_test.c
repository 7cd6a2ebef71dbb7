/* The loader module as gdk-pixbuf's users meet it (the module comes from GDK_PIXBUF_MODULE_FILE,
 * the type from the MIME database):
 *   pixbuf_loader_test decode FILE...   each loads through the "ostrel" loader with the pixels of
 *                                       ostrel_decode (gray as R = G = B)
 *   pixbuf_loader_test size FILE W H    gdk_pixbuf_get_file_info gives W x H and the loader
 *   pixbuf_loader_test refuse FILE...   each fails in the "ostrel" loader with a GdkPixbufError
 *                                       naming the cause
 *   pixbuf_loader_test survive FILE...  each loads or fails, by its type and in the "ostrel"
 *                                       loader, and nothing else happens
 *   pixbuf_loader_test same A B         two pictures of the same size and pixels (thumbnails)
 * Exit status 0 when every file behaves so, 1 otherwise. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <ostrel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* 1 when the format is the "ostrel" loader's. */
static int is_ostrel(GdkPixbufFormat* format) {
    if (format == NULL) return 0;
    gchar* name = gdk_pixbuf_format_get_name(format);
    const int ours = strcmp(name, "ostrel") == 0;
    g_free(name);
    return ours;
}

static void fail(const char* file, const char* what) {
    fprintf(stderr, "FAIL: %s: %s\n", file, what);
    ++failures;
}

static gboolean read_file(const char* file, guint8** data, gsize* size) {
    GError* error = NULL;
    if (!g_file_get_contents(file, (gchar**)data, size, &error)) {
        fail(file, error->message);
        g_error_free(error);
        return FALSE;
    }
    return TRUE;
}

/* 1 when `pixbuf` holds exactly the pixels, gray or RGB without padding. */
static int same_pixels(GdkPixbuf* pixbuf, const uint8_t* pixels, const ostrel_header* header) {
    if (gdk_pixbuf_get_width(pixbuf) != (int)header->width || gdk_pixbuf_get_height(pixbuf) != (int)header->height ||
        gdk_pixbuf_get_n_channels(pixbuf) != 3 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return 0;
    const guint8* rows = gdk_pixbuf_read_pixels(pixbuf);
    const size_t stride = (size_t)gdk_pixbuf_get_rowstride(pixbuf);
    for (size_t y = 0; y < header->height; ++y)
        for (size_t x = 0; x < header->width; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const size_t at = header->channels == 3 ? (y * header->width + x) * 3 + c : y * header->width + x;
                if (rows[y * stride + x * 3 + c] != pixels[at]) return 0;
            }
    return 1;
}

static void decode(const char* file) {
    guint8* data = NULL;
    gsize size = 0;
    if (!read_file(file, &data, &size)) return;
    ostrel_header header = {.struct_size = sizeof header};
    uint8_t* pixels = NULL;
    char* message = NULL;
    if (ostrel_decode(data, size, NULL, &pixels, &header, &message) != OSTREL_OK) {
        fail(file, message);
    } else {
        GError* error = NULL;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file, &error);
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file, NULL, NULL);
        if (pixbuf == NULL) {
            fail(file, error->message);
            g_error_free(error);
        } else if (!is_ostrel(format)) {
            fail(file, "not loaded by the ostrel loader");
        } else if (!same_pixels(pixbuf, pixels, &header)) {
            fail(file, "the loader's pixels differ from ostrel_decode's");
        } else {
            printf("%s: %u x %u, %u channel(s), as ostrel_decode\n", file, header.width, header.height,
                   header.channels);
        }
        if (pixbuf != NULL) g_object_unref(pixbuf);
    }
    ostrel_free(pixels);
    ostrel_free(message);
    g_free(data);
}

static void size_of(const char* file, int want_width, int want_height) {
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file, &width, &height);
    if (!is_ostrel(format)) fail(file, "gdk_pixbuf_get_file_info names no ostrel loader");
    else if (width != want_width || height != want_height) fail(file, "gdk_pixbuf_get_file_info gives another size");
    else printf("%s: %d x %d from the header\n", file, width, height);
}

/* Through the "ostrel" loader by name, whatever type the bytes would be given. */
static GdkPixbuf* load_with_ostrel(const char* file, GError** error) {
    guint8* data = NULL;
    gsize size = 0;
    if (!g_file_get_contents(file, (gchar**)&data, &size, error)) return NULL;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ostrel", error);
    GdkPixbuf* pixbuf = NULL;
    if (loader != NULL) {
        /* In pieces, as a file comes in: the header split, then the rest. */
        const gsize first = size < 3 ? size : 3;
        gboolean ok = gdk_pixbuf_loader_write(loader, data, first, error) &&
                      gdk_pixbuf_loader_write(loader, data + first, size - first, error);
        ok = gdk_pixbuf_loader_close(loader, ok ? error : NULL) && ok;
        if (ok) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != NULL) g_object_ref(pixbuf);
        g_object_unref(loader);
    }
    g_free(data);
    return pixbuf;
}

static void refuse(const char* file) {
    GError* error = NULL;
    GdkPixbuf* pixbuf = load_with_ostrel(file, &error);
    if (pixbuf != NULL) {
        fail(file, "loaded");
        g_object_unref(pixbuf);
    } else if (error == NULL || error->domain != GDK_PIXBUF_ERROR || strstr(error->message, "Compact file: ") == NULL) {
        fail(file, error != NULL ? error->message : "no error");
    } else {
        printf("%s: %s\n", file, error->message);
    }
    if (error != NULL) g_error_free(error);
}

/* By the file's type, then by the loader's name. */
static void survive(const char* file) {
    for (int by_name = 0; by_name <= 1; ++by_name) {
        GError* error = NULL;
        GdkPixbuf* pixbuf = by_name ? load_with_ostrel(file, &error) : gdk_pixbuf_new_from_file(file, &error);
        if (pixbuf != NULL) g_object_unref(pixbuf);
        if (pixbuf == NULL && error == NULL) fail(file, "neither a picture nor an error");
        if (error != NULL) g_error_free(error);
    }
}

static void same(const char* a, const char* b) {
    GError* error = NULL;
    GdkPixbuf* first = gdk_pixbuf_new_from_file(a, &error);
    GdkPixbuf* second = first != NULL ? gdk_pixbuf_new_from_file(b, &error) : NULL;
    if (second == NULL) {
        fail(a, error->message);
        g_error_free(error);
    } else {
        const int width = gdk_pixbuf_get_width(first), height = gdk_pixbuf_get_height(first);
        const int channels = gdk_pixbuf_get_n_channels(first);
        int equal = width == gdk_pixbuf_get_width(second) && height == gdk_pixbuf_get_height(second) &&
                    channels == gdk_pixbuf_get_n_channels(second);
        for (int y = 0; equal && y < height; ++y)
            equal = memcmp(gdk_pixbuf_read_pixels(first) + y * gdk_pixbuf_get_rowstride(first),
                           gdk_pixbuf_read_pixels(second) + y * gdk_pixbuf_get_rowstride(second),
                           (size_t)(width * channels)) == 0;
        if (!equal) fail(a, "differs from the other picture");
        else printf("%s: %d x %d, the same pixels as %s\n", a, width, height, b);
    }
    if (first != NULL) g_object_unref(first);
    if (second != NULL) g_object_unref(second);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: pixbuf_loader_test decode|size|refuse|survive|same FILE...\n");
        return 2;
    }
    const char* mode = argv[1];
    if (strcmp(mode, "size") == 0 && argc == 5) {
        size_of(argv[2], atoi(argv[3]), atoi(argv[4]));
    } else if (strcmp(mode, "same") == 0 && argc == 4) {
        same(argv[2], argv[3]);
    } else {
        for (int i = 2; i < argc; ++i) {
            if (strcmp(mode, "decode") == 0) decode(argv[i]);
            else if (strcmp(mode, "refuse") == 0) refuse(argv[i]);
            else if (strcmp(mode, "survive") == 0) survive(argv[i]);
            else return 2;
        }
    }
    return failures == 0 ? 0 : 1;
}
