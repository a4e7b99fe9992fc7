// The page's files, embedded into norva-run at build time from web/ (by
// web/embed.cmake).
#ifndef NORVA_RUN_WEB_ASSETS_H
#define NORVA_RUN_WEB_ASSETS_H

#include <cstddef>

#include "core/routes.h"

namespace norvarun {

extern const WebAsset kWebAssets[];
extern const size_t kWebAssetCount;

}  // namespace norvarun

#endif
