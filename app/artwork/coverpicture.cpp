/*
 * Reads a cover at a scale suited to its frame, then gives the proportions to draw it with. Each
 * read goes into a local object, swapped into `picture` only on success.
 */
#include "app/artwork/coverpicture.h"

#include "image/jpeg.h"

#include <memory>

BOOL ReadCoverPicture(const CString& fileName, int frameWidth, int frameHeight, CImage& picture) {
    const int type = ExtensionToType(GetFileExtension(fileName.c_str()));
    CImage read;
    if (type != IMAGE_JPG) {
        if (!read.ReadFile(fileName, type)) return 0;
        picture.Swap(read);
        return 1;
    }
    auto jpeg = std::make_unique<CImageJpeg>(fileName);
    jpeg->scaleToWidth = frameWidth;
    jpeg->scaleToHeight = frameHeight;
    if (!jpeg->Read(CString())) return 0;
    read.imageType = IMAGE_JPG;
    read.fileName = fileName;
    read.imageImpl = std::move(jpeg);
    picture.Swap(read);
    return 1;
}

void CoverProportions(CImage& picture, int& width, int& height) {
    width = picture.GetWidth();
    height = picture.GetHeight();
    // The cast gives null for other formats. A 1001 x 3000 JPEG read at one eighth is 126 x 375,
    // yet 1001 x 3000 is returned.
    const auto* jpeg = dynamic_cast<const CImageJpeg*>(picture.imageImpl.get());
    if (jpeg && jpeg->sourceWidth > 0 && jpeg->sourceHeight > 0) {
        width = jpeg->sourceWidth;
        height = jpeg->sourceHeight;
    }
}
