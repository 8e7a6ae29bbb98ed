// The library's file access for the driver: paths in GDAL's virtual file
// systems (/vsimem/, /vsizip/, /vsigzip/, /vsicurl/, ...) are reached
// through GDAL's VSIL API, every other path through the platform as
// before. Installed once, when the driver registers, as the current Env
// of the driver's own copy of the library.
#ifndef LEGENDKIT_GDAL_VSI_ENV_H
#define LEGENDKIT_GDAL_VSI_ENV_H

namespace clngdal {

// True for a path that GDAL's virtual file systems serve.
bool isVirtualPath(const char* path);

void installVirtualFileAccess();

}  // namespace clngdal

#endif  // LEGENDKIT_GDAL_VSI_ENV_H
