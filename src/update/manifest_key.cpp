#include "update/manifest_key.h"

namespace quorvel {

std::string_view BuiltInManifestPublicKey() {
#ifdef QUORVEL_MANIFEST_PUBLIC_KEY
    return QUORVEL_MANIFEST_PUBLIC_KEY;
#else
    return {};
#endif
}

}  // namespace quorvel
