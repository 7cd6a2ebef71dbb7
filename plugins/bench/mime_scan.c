/* How many files of a tree GLib would call compact files: every regular file's first 4 KiB, typed
 * by GLib's content sniffing from the data alone and with the file's name, as gio and the file
 * managers do. With the type installed (XDG_DATA_DIRS), any hit outside our own files is a false
 * type. Not a test: the count depends on the machine.
 *   find /usr -xdev -type f -print0 | mime_scan            prints the hits and a count */
#include <gio/gio.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    const char* ours = "image/x-ostrel-compact";
    unsigned long files = 0, by_data = 0, by_name = 0;
    char* path = NULL;
    size_t capacity = 0;
    ssize_t length;
    static guchar head[4096];
    while ((length = getdelim(&path, &capacity, '\0', stdin)) > 0) {
        FILE* file = fopen(path, "rb");
        if (file == NULL) continue;
        const size_t size = fread(head, 1, sizeof head, file);
        fclose(file);
        ++files;
        gchar* sniffed = g_content_type_guess(NULL, head, size, NULL);
        gchar* named = g_content_type_guess(path, head, size, NULL);
        const int data_hit = strcmp(sniffed, ours) == 0, name_hit = strcmp(named, ours) == 0;
        by_data += (unsigned long)data_hit;
        by_name += (unsigned long)name_hit;
        if (data_hit || name_hit) printf("%s%s%s\n", data_hit ? "data " : "", name_hit ? "name " : "", path);
        g_free(sniffed);
        g_free(named);
    }
    free(path);
    printf("%lu files: %lu typed %s by their data, %lu with their names\n", files, by_data, ours, by_name);
    return 0;
}
