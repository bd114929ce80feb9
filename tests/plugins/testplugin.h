/* What the test site plug-ins share: copying the film "dir/name" (the files
 * dir/name.film and dir/name.jpg) to the names the host gives, and a pause
 * that a test can see the window live through. Included by one plug-in
 * source each; everything is static to it. */
#ifndef TALVORE_TEST_PLUGIN_H
#define TALVORE_TEST_PLUGIN_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static inline int copy_file(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    if (!in) return 0;
    FILE* out = fopen(to, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    char buffer[65536];
    size_t got;
    int ok = 1;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (fwrite(buffer, 1, got, out) != got) ok = 0;
    }
    if (ferror(in)) ok = 0;
    fclose(in);
    if (fclose(out) != 0) ok = 0;
    return ok;
}

static inline int copy_with_suffix(const char* id, const char* suffix, const char* to) {
    const size_t size = strlen(id) + strlen(suffix) + 1;
    char* from = malloc(size);
    if (!from) return 0;
    snprintf(from, size, "%s%s", id, suffix);
    const int ok = copy_file(from, to);
    free(from);
    return ok;
}

static inline void sleep_ms(int milliseconds) {
    struct timespec pause = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

#endif
