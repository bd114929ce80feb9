#include "image/bmp.h"

BOOL CImageBmp::Read(const CString& name) {
    TakeName(name);
    return 0;
}

BOOL CImageBmp::Write(const CString& name) {
    TakeName(name);
    return 0;
}
