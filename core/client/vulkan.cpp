/*
 * Loads the Vulkan loader at run time, makes a bare instance, counts the physical devices and
 * turns the outcome into one of three fixed words. The loader types are declared here, so the code
 * needs no Vulkan headers. Entry points are fetched by name and cast to the function types below.
 */
#include "client/vulkan.h"

#include <cstdint>

#include "os/library.h"

namespace ruvo::client {

namespace {

// The few loader types the probe touches, laid out as the loader's C interface has them.
using VkResult = std::int32_t;
using VkInstance = struct VkInstanceOpaque*;
using VkPhysicalDevice = struct VkPhysicalDeviceOpaque*;
constexpr VkResult VK_SUCCESS = 0;
constexpr std::int32_t STRUCTURE_TYPE_INSTANCE_CREATE_INFO = 1;

struct InstanceCreateInfo {
  std::int32_t type;
  const void* next;
  std::uint32_t flags;
  const void* application_info;
  std::uint32_t layer_count;
  const char* const* layer_names;
  std::uint32_t extension_count;
  const char* const* extension_names;
};

using CreateInstance = VkResult (*)(const InstanceCreateInfo*, const void*, VkInstance*);
using EnumeratePhysicalDevices = VkResult (*)(VkInstance, std::uint32_t*, VkPhysicalDevice*);
using DestroyInstance = void (*)(VkInstance, const void*);

}  // namespace

std::string_view probe_vulkan() {
  const auto loader = os::library::load("vulkan-1.dll");
  if (!loader) return "missing";
  auto create =
      reinterpret_cast<CreateInstance>(os::library::entry_point(*loader, "vkCreateInstance"));
  auto enumerate = reinterpret_cast<EnumeratePhysicalDevices>(
      os::library::entry_point(*loader, "vkEnumeratePhysicalDevices"));
  auto destroy =
      reinterpret_cast<DestroyInstance>(os::library::entry_point(*loader, "vkDestroyInstance"));
  // All three must resolve before an instance is made; otherwise one could be created with no way
  // to destroy it.
  if (create == nullptr || enumerate == nullptr || destroy == nullptr) return "missing";

  InstanceCreateInfo info{};
  info.type = STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  VkInstance instance = nullptr;
  if (create(&info, nullptr, &instance) != VK_SUCCESS || instance == nullptr) return "missing";
  std::uint32_t count = 0;
  // A null array asks for the number of devices alone.
  const VkResult listed = enumerate(instance, &count, nullptr);
  // Destroyed before the result is judged, so both remaining outcomes release the instance.
  destroy(instance, nullptr);
  return listed == VK_SUCCESS && count > 0 ? "ok" : "no_device";
}

}  // namespace ruvo::client
