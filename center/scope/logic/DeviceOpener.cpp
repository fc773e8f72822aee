// Kept apart from KtMoxSource so that a program that hands the source an open
// handle (a test over an in-process driver) does not need ktmox_open.
#include "KtMoxSource.h"

#include <utility>

namespace ktmox::center::scope {

KtMoxSource::Opener DeviceOpener(std::string path) {
    return [path = std::move(path)](ktmox_dev** dev) {
        return ktmox_open(path.empty() ? nullptr : path.c_str(), -1, dev);
    };
}

}  // namespace ktmox::center::scope
