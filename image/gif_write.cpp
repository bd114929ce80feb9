#include "image/gif.h"

BOOL CImageGif::Write(const CString& name) {
    TakeName(name);
    return 0;
}
