#include "image/gif.h"

BOOL CImageGif::Read(const CString& name) {
    TakeName(name);
    return 0;
}

