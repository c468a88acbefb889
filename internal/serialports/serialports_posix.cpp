/*
 * Lists this machine's ports on POSIX systems by giving sysfs::List a callback that judges access
 * for the current user, then sorting the result.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "internal/serialports/serialports.h"
#include "internal/serialports/serialports_sysfs.h"

namespace serialports {
namespace {

sysfs::Identity currentUser() {
  sysfs::Identity who;
  who.uid = static_cast<unsigned>(geteuid());
  // The first call only asks for the count. If either call fails, no supplementary groups are
  // added.
  const int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
  const int got = groups.empty() ? 0 : getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) who.groups.push_back(static_cast<unsigned>(groups[static_cast<std::size_t>(i)]));
  // POSIX does not promise that getgroups includes the effective group. A duplicate does no harm,
  // since CheckAccess only searches the list.
  who.groups.push_back(static_cast<unsigned>(getegid()));
  return who;
}

}  // namespace

std::pair<std::vector<Port>, errs::Error> List() {
  const sysfs::Identity who = currentUser();
  sysfs::Env env;
  // Decided from the node's mode without opening it: opening a port can
  // raise DTR and reset the device behind it.
  env.access = [&who](const std::string& node) {
    struct stat st {};
    sysfs::Node info;
    if (stat(node.c_str(), &st) == 0) {
      info.exists = true;
      info.mode = static_cast<unsigned>(st.st_mode);
      info.uid = static_cast<unsigned>(st.st_uid);
      info.gid = static_cast<unsigned>(st.st_gid);
    }
    return sysfs::CheckAccess(info, who);
  };
  auto [ports, err] = sysfs::List(env);
  if (err) return {{}, err};
  Sort(ports);
  return {std::move(ports), errs::Error()};
}

}  // namespace serialports
