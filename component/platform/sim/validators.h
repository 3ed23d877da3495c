#pragma once
// The checks each simulated facility runs over its section when a machine is loaded.
// Each returns an empty string or a message that names the offending field.

#include "platform/machine.h"

#include <string>

namespace platform::sim {

// The JSON shape of every section and of the fields the facilities read without a check of
// their own (objects, arrays, booleans, numbers); run before the sections' own checks.
std::string ValidateDescriptionShape(const Description& description);
std::string ValidateSystemSection(const Description& description);
std::string ValidateRegistrySection(const Description& description);
std::string ValidateServicesSection(const Description& description);
std::string ValidateWmiSection(const Description& description);
std::string ValidateFirmwareSection(const Description& description);
std::string ValidateSecuritySection(const Description& description);
std::string ValidateUiSection(const Description& description);

}  // namespace platform::sim
