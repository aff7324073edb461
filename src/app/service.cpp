/*
 * Defines the service object's constructor and destructor, both defaulted.
 */
#include "app/service.h"

namespace zldr {

TServiceZLDRServer::TServiceZLDRServer() = default;

TServiceZLDRServer::~TServiceZLDRServer() = default;

}  // namespace zldr
