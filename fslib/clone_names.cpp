// Recognising Retained Image names.
#include "fslib/clone_names.h"

#include <cstdio>
#include <cstdlib>

#include "fslib/fs_handle_owner.h"
#include "fslib/fs_open.h"
#include "fslib/mount_queries.h"
#include "runtime/device_name_conversion.h"
#include "runtime/malloc_text.h"
#include "runtime/messages.h"

int fs_is_clonedev(char* name, int report) {
    bool opened = false;
    {
        // The device part is only to be tried: its descriptor and the names
        // the open copied go at once.
        const fs_handle_owner fh;
        if (!fh) return 0;
        char* image = nullptr;
        if (fs_splt_devnm(name, &image) != 0) return 0;
        opened = fh.open(name, 0, FSO_DEVONLY | FSO_BLK | FSO_CHR) == nullptr;
        fs_unsplt_devnm(name);
    }
    if (!opened) return 0;
    if (report != 0)
        zr_iprintf(stderr, MM_ERROR, ":0059:Operation not supported on Retained Image object %s\n",
                   name);
    return 1;
}

int fs_is_clonemnt(const char* mntpt, int report) {
    const malloc_text special(fs_findbspec(mntpt));
    if (special == nullptr) return 0;
    return fs_is_clonedev(special.get(), report);
}

int fs_is_cloneobj(char* name, int report) {
    if (const int r = fs_is_clonedev(name, report)) return r;
    return fs_is_clonemnt(name, report);
}
