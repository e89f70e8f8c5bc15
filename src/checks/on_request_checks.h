// The two checks that run on request rather than at start-up. Neither keeps
// state between calls or raises an event: each returns what it found to its
// caller, on the caller's thread.
//
// remoteControlToolName (G1): the short lower-case name of the first
// screen-mirroring or remote-control tool that has a unix-domain socket open
// on the device, found in the socket table /proc/net/unix in table order;
// "" when there is none (or the table cannot be read, as for applications
// of newer Android versions).
//
// customSystemNames (G2): the short names of the custom-firmware and
// cloud-phone families whose marks (system properties, marker files) are
// present, each at most once, in the order of the rule table; empty when
// there is none.
//
// The rules of each check are one data table (below the functions), each row
// with the reason it holds; the names are stable: lower case, letters and
// digits only.
#ifndef RISK_CHECKS_ON_REQUEST_CHECKS_H_
#define RISK_CHECKS_ON_REQUEST_CHECKS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace risk {

std::string remoteControlToolName();
std::vector<std::string> customSystemNames();

// G1 rule: a socket whose path is `socket` exactly or `socket` followed by
// "_" and anything (tools number their sockets per session that way).
struct RemoteToolSocketRule {
  const char* socket;  // as the socket table shows it: "@" for the abstract namespace
  const char* name;
  const char* reason;
};

// G2 rule kinds.
enum class CustomSystemMark {
  kPropertySet,     // the property exists with a non-empty value
  kPropertyEquals,  // the property's value is exactly `value`
  kFileExists,      // the path exists
};

struct CustomSystemRule {
  CustomSystemMark mark;
  const char* subject;  // property name or path
  const char* value;    // kPropertyEquals only
  const char* name;
  const char* reason;
};

// The tables, for tests and diagnostics.
const RemoteToolSocketRule* remoteToolSocketRules(size_t* count);
const CustomSystemRule* customSystemRules(size_t* count);

// The socket path of one line of /proc/net/unix ("" for the header, lines
// without a path and malformed lines), for tests.
std::string unixSocketPath(const char* line);

}  // namespace risk

#endif  // RISK_CHECKS_ON_REQUEST_CHECKS_H_
