#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need; initguid.h makes this file define the
// class GUID it uses.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <string>
#include <vector>

#include "internal/serialports/serialports.h"
#include "internal/serialports/serialports_winids.h"
#include "internal/winsys/winsys.h"

namespace serialports {
namespace {

// SetupAPI is loaded only while ports are listed: it brings the window
// manager's libraries with it, and a console program that has those no longer
// receives the log-off and shut-down events that let a live command end
// cleanly. Loaded from the system folder alone, never from the folder the
// program was unpacked into.
class setupApi {
 public:
  decltype(&::SetupDiGetClassDevsW) GetClassDevs = nullptr;
  decltype(&::SetupDiEnumDeviceInfo) EnumDeviceInfo = nullptr;
  decltype(&::SetupDiGetDeviceRegistryPropertyW) GetDeviceRegistryProperty = nullptr;
  decltype(&::SetupDiGetDeviceInstanceIdW) GetDeviceInstanceId = nullptr;
  decltype(&::SetupDiOpenDevRegKey) OpenDevRegKey = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList = nullptr;
  // From the configuration manager; null when it cannot be loaded, since
  // only a composite device's serial number depends on them.
  decltype(&::CM_Get_Parent) GetParent = nullptr;
  decltype(&::CM_Get_Device_IDW) GetDeviceId = nullptr;

  setupApi() = default;
  ~setupApi() {
    if (module_ != nullptr) FreeLibrary(module_);
    if (cfgmgr_ != nullptr) FreeLibrary(cfgmgr_);
  }
  setupApi(const setupApi&) = delete;
  setupApi& operator=(const setupApi&) = delete;

  errs::Error Load() {
    module_ = LoadLibraryExW(L"setupapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) return errs::Error::Wrap("load setupapi.dll", winsys::LastError());
    if (auto err = resolve(GetClassDevs, "SetupDiGetClassDevsW")) return err;
    if (auto err = resolve(EnumDeviceInfo, "SetupDiEnumDeviceInfo")) return err;
    if (auto err = resolve(GetDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyW")) return err;
    if (auto err = resolve(GetDeviceInstanceId, "SetupDiGetDeviceInstanceIdW")) return err;
    if (auto err = resolve(OpenDevRegKey, "SetupDiOpenDevRegKey")) return err;
    if (auto err = resolve(DestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList")) return err;
    cfgmgr_ = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (cfgmgr_ != nullptr &&
        (resolve(GetParent, "CM_Get_Parent", cfgmgr_) || resolve(GetDeviceId, "CM_Get_Device_IDW", cfgmgr_))) {
      GetParent = nullptr;
      GetDeviceId = nullptr;
    }
    return errs::Error();
  }

 private:
  template <typename Fn>
  errs::Error resolve(Fn& fn, const char* name, HMODULE from = nullptr) {
    const FARPROC p = GetProcAddress(from != nullptr ? from : module_, name);
    if (p == nullptr) return errs::Error::Wrap(std::string("setupapi.dll: ") + name, winsys::LastError());
    // Through the generic function pointer type, which the compiler accepts
    // as a cast to any other.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
    return errs::Error();
  }

  HMODULE module_ = nullptr;
  HMODULE cfgmgr_ = nullptr;
};

std::string toUTF8(const wchar_t* w, std::size_t len) { return winsys::Narrow(std::wstring_view(w, len)); }

// A REG_SZ or REG_MULTI_SZ buffer as its strings (one for REG_SZ).
std::vector<std::string> splitMultiSz(const std::vector<wchar_t>& buf) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != L'\0') continue;
    if (i == start) break;  // the empty string that ends the list
    out.push_back(toUTF8(buf.data() + start, i - start));
    start = i + 1;
  }
  if (start < buf.size() && buf.back() != L'\0') out.push_back(toUTF8(buf.data() + start, buf.size() - start));
  return out;
}

std::vector<std::string> registryProperty(const setupApi& api, HDEVINFO set, SP_DEVINFO_DATA* info, DWORD property) {
  DWORD size = 0;
  api.GetDeviceRegistryProperty(set, info, property, nullptr, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!api.GetDeviceRegistryProperty(set, info, property, nullptr, reinterpret_cast<BYTE*>(buf.data()),
                                     static_cast<DWORD>(buf.size() * sizeof(wchar_t)), nullptr)) {
    return {};
  }
  buf.resize(size / sizeof(wchar_t));
  return splitMultiSz(buf);
}

std::string firstOf(const std::vector<std::string>& v) { return v.empty() ? std::string() : v.front(); }

std::string instanceId(const setupApi& api, HDEVINFO set, SP_DEVINFO_DATA* info) {
  DWORD size = 0;
  api.GetDeviceInstanceId(set, info, nullptr, 0, &size);
  if (size == 0) return "";
  std::vector<wchar_t> buf(size + 1, L'\0');
  if (!api.GetDeviceInstanceId(set, info, buf.data(), static_cast<DWORD>(buf.size()), nullptr)) return "";
  return toUTF8(buf.data(), wcsnlen(buf.data(), buf.size()));
}

// The instance ID of the device's parent; empty when it cannot be read.
std::string parentInstanceId(const setupApi& api, const SP_DEVINFO_DATA& info) {
  if (api.GetParent == nullptr || api.GetDeviceId == nullptr) return "";
  DEVINST parent = 0;
  if (api.GetParent(&parent, info.DevInst, 0) != CR_SUCCESS) return "";
  wchar_t buf[MAX_DEVICE_ID_LEN + 1] = {};
  if (api.GetDeviceId(parent, buf, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return "";
  return toUTF8(buf, wcsnlen(buf, MAX_DEVICE_ID_LEN));
}

// The COM name the port driver was given, from the device's hardware key.
std::string portName(const setupApi& api, HDEVINFO set, SP_DEVINFO_DATA* info) {
  HKEY key = api.OpenDevRegKey(set, info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  wchar_t buf[256] = {};
  DWORD size = sizeof buf - sizeof(wchar_t);
  DWORD type = 0;
  std::string name;
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    name = toUTF8(buf, wcsnlen(buf, size / sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return name;
}

}  // namespace

std::pair<std::vector<Port>, errs::Error> List() {
  setupApi api;
  if (auto err = api.Load()) return {{}, err};
  HDEVINFO set = api.GetClassDevs(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    return {{}, errs::Error::New("listing the Ports device class failed", static_cast<int>(GetLastError()))};
  }
  std::vector<Port> ports;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; api.EnumDeviceInfo(set, i, &info); ++i) {
    win::Device d;
    d.portName = portName(api, set, &info);
    // The class also holds printer ports (LPT1), which are no serial ports.
    if (d.portName.rfind("COM", 0) != 0) continue;
    d.friendlyName = firstOf(registryProperty(api, set, &info, SPDRP_FRIENDLYNAME));
    d.manufacturer = firstOf(registryProperty(api, set, &info, SPDRP_MFG));
    d.service = firstOf(registryProperty(api, set, &info, SPDRP_SERVICE));
    d.hardwareIds = registryProperty(api, set, &info, SPDRP_HARDWAREID);
    d.instanceId = instanceId(api, set, &info);
    if (!win::ParseInterface(d.instanceId).empty()) d.parentInstanceId = parentInstanceId(api, info);
    ports.push_back(win::FromDevice(d));
  }
  api.DestroyDeviceInfoList(set);
  Sort(ports);
  return {std::move(ports), errs::Error()};
}

}  // namespace serialports
