/*
 * Sends one HTTP request over a new IPv4 loopback connection and reads the reply until the server
 * closes it. The URL is parsed and checked first, then the request goes out as a single string,
 * and the collected bytes are split into status and body. The bridge's post records the URL under
 * its mutex and then either returns null or passes the call on to httpRequest, which shares no
 * state between calls.
 */
#include "wire/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace risk {
namespace test {
namespace {

constexpr size_t kMaxResponse = 64u << 20;

struct Target {
  uint16_t port = 80;
  std::string pathAndQuery;
};

bool parseLoopbackUrl(const std::string& url, Target* out) {
  static const char kScheme[] = "http://";
  if (url.compare(0, sizeof(kScheme) - 1, kScheme) != 0) return false;
  size_t hostStart = sizeof(kScheme) - 1;
  size_t pathStart = url.find('/', hostStart);
  std::string authority = url.substr(
      hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  out->pathAndQuery = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  std::string host = authority;
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    host = authority.substr(0, colon);
    // strtol gives 0 for an empty or non-numeric port, which the range check then refuses.
    long port = std::strtol(authority.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) return false;
    out->port = static_cast<uint16_t>(port);
  }
  return host == "127.0.0.1" || host == "localhost";
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return; otherwise SIGPIPE would end the test process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<HttpReply> httpRequest(const std::string& method, const std::string& url,
                                       const std::string& body) {
  Target target;
  if (!parseLoopbackUrl(url, &target)) return nullptr;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Generous guards so that a broken server cannot hang a test forever.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(target.port);
  // The address is the loopback constant, not the host text of the URL, so "localhost" needs no
  // name lookup.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::string request = method + " " + target.pathAndQuery + " HTTP/1.1\r\n" +
                        "Host: 127.0.0.1:" + std::to_string(target.port) + "\r\n" +
                        "Content-Type: application/octet-stream\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                        "Connection: close\r\n\r\n";
  request += body;
  if (!sendAll(fd, request.data(), request.size())) {
    ::close(fd);
    return nullptr;
  }
  std::string response;
  char buf[16384];
  // The request asks for "Connection: close", so the end of the stream marks the end of the reply.
  // An error or time-out also ends the loop, and what has arrived by then is still parsed.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    response.append(buf, static_cast<size_t>(n));
    if (response.size() > kMaxResponse) break;
  }
  ::close(fd);

  size_t headerEnd = response.find("\r\n\r\n");
  if (response.compare(0, 5, "HTTP/") != 0 || headerEnd == std::string::npos) return nullptr;
  size_t space = response.find(' ');
  auto reply = std::make_unique<HttpReply>();
  // In "HTTP/1.1 200 OK" the first space is at index 8; atoi starts behind it and stops at the
  // next space, giving 200.
  reply->status = std::atoi(response.c_str() + space + 1);
  reply->body = response.substr(headerEnd + 4);
  // Honour Content-Length when the server sent one.
  std::string headers = response.substr(0, headerEnd);
  // Header names are case-insensitive, so the search runs on a lower-cased copy; the body was
  // taken out before.
  for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t cl = headers.find("\r\ncontent-length:");
  if (cl != std::string::npos) {
    // 17 is the length of the search text: two bytes for the line break and fifteen for
    // "content-length:". strtoul skips the blank that follows.
    size_t length = std::strtoul(headers.c_str() + cl + 17, nullptr, 10);
    if (length < reply->body.size()) reply->body.resize(length);
  }
  return reply;
}

void LoopbackHostBridge::setNoReply(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  noReply_ = on;
}

std::vector<std::string> LoopbackHostBridge::postedUrls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return urls_;
}

std::unique_ptr<HttpReply> LoopbackHostBridge::post(const std::string& url,
                                                    const std::string& body) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The URL is recorded before the switch is looked at, so postedUrls also lists calls that were
    // answered with null. The lock ends before the request, so a slow server does not block the
    // other methods.
    urls_.push_back(url);
    if (noReply_) return nullptr;
  }
  return httpRequest("POST", url, body);
}

}  // namespace test
}  // namespace risk
