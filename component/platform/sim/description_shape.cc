#include "sim/validators.h"

#include "sim/text.h"

#include <string_view>

namespace platform::sim {
namespace {

// property_tree keeps no JSON types: an array is a node whose children have empty names, an
// object one whose children are named, a scalar a node with text and no children. So a
// string where a list belongs reads as an empty list, and the facility never learns the
// description was wrong; the shapes are checked here, before any facility reads its section.
enum class Shape { kObject, kArray, kArrayOfObjects, kBoolean, kNumber };

struct Expected {
  const char* path;  // '.'-separated names from the top
  Shape shape;
};

constexpr Expected kShapes[] = {
    {"system", Shape::kObject},
    {"system.os", Shape::kObject},
    {"system.processor", Shape::kObject},
    {"system.processor.features", Shape::kArray},
    {"system.memory", Shape::kObject},
    {"system.systemMetrics", Shape::kArrayOfObjects},
    {"system.timeZone", Shape::kObject},
    {"system.knownFolders", Shape::kArrayOfObjects},
    {"system.searchPath", Shape::kArray},
    {"system.files", Shape::kArray},
    {"system.environment", Shape::kObject},
    {"registry", Shape::kObject},
    {"services", Shape::kArrayOfObjects},
    {"wmi", Shape::kObject},
    {"wmi.namespaces", Shape::kArrayOfObjects},
    {"firmware", Shape::kObject},
    {"firmware.variables", Shape::kArrayOfObjects},
    {"security", Shape::kObject},
    {"security.privileges", Shape::kArrayOfObjects},
    {"ui", Shape::kObject},
    {"ui.answers", Shape::kArrayOfObjects},
    {"power.cutAfterWrites", Shape::kNumber},
    {"power.cutTorn", Shape::kBoolean},
    {"preboot", Shape::kObject},
    {"preboot.issues", Shape::kArray},
    {"preboot.tokens", Shape::kArrayOfObjects},
    {"preboot.usbHandoffFailed", Shape::kBoolean},
    {"power", Shape::kObject},
    {"power.rebootRequested", Shape::kBoolean},
    {"power.shutdownRequested", Shape::kBoolean},
    {"power.flags", Shape::kNumber},
    {"power.reason", Shape::kNumber},
    {"power.requestedAt", Shape::kNumber},
};

bool IsObject(const Tree& node) {
  if (!node.data().empty()) return false;
  for (const auto& [name, child] : node) {
    if (name.empty()) return false;
  }
  return true;
}

bool IsArray(const Tree& node) {
  if (!node.data().empty()) return false;
  for (const auto& [name, child] : node) {
    if (!name.empty()) return false;
  }
  return true;
}

// Empty when `node` has the shape, else what was expected.
std::string Mismatch(const Tree& node, Shape shape) {
  switch (shape) {
    case Shape::kObject:
      return IsObject(node) ? "" : "expected an object";
    case Shape::kArray:
      return IsArray(node) ? "" : "expected an array";
    case Shape::kArrayOfObjects:
      if (!IsArray(node)) return "expected an array";
      for (const auto& [name, element] : node) {
        if (!IsObject(element)) return "expected an array of objects";
      }
      return {};
    case Shape::kBoolean:
      return node.empty() && ParseBool(node.data()) ? "" : "expected true or false";
    case Shape::kNumber:
      return node.empty() && ParseUnsigned(node.data()) ? "" : "expected a number";
  }
  return {};
}

// The node at a '.'-separated path, or null when a part is missing.
const Tree* Find(const Tree& root, std::string_view path) {
  const Tree* node = &root;
  while (node != nullptr && !path.empty()) {
    const std::size_t dot = path.find('.');
    node = Child(*node, std::string(path.substr(0, dot)));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return node;
}

}  // namespace

std::string ValidateDescriptionShape(const Description& description) {
  if (!IsObject(description)) return std::string(kDescriptionFileName) + ": expected an object at the top level";
  for (const Expected& expected : kShapes) {
    const Tree* node = Find(description, expected.path);
    if (node == nullptr) continue;
    if (std::string mismatch = Mismatch(*node, expected.shape); !mismatch.empty()) {
      return std::string(expected.path) + ": " + mismatch;
    }
  }
  return {};
}

}  // namespace platform::sim
