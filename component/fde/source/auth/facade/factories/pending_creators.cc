/*
 * Supplies the data factory creator that the authentication factory calls; it ignores the system
 * utilities and returns creation::NotImplemented's result for its output.
 */
#include "auth/facade/factories/pending_creators.h"

#include "auth/facade/common/creator.h"

namespace fde::auth::facade {

ulo::ResultCode DefaultDataFactoryCreator::Create(const std::shared_ptr<ISystemUtils>&,
                                                  std::shared_ptr<IDataFactory>& out) noexcept {
  return creation::NotImplemented("fde::auth::facade::DefaultDataFactoryCreator::Create", out);
}

}  // namespace fde::auth::facade
