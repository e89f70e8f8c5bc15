/*
 * Serializes a token request from the inside out: the collected pairs are packed into a byte
 * string first, and that string becomes the body of an envelope whose header is filled from the
 * client. The message structs live on the stack and only borrow the text of the strings they point
 * at, so nothing is freed through protobuf-c, and those strings must stay alive and unchanged
 * until the last pack call returns. Before packing, each message is asked for its size, which
 * fixes the length of the output buffer.
 */
#include "wire/token_request.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/risk_messages.pb-c.h"

namespace risk {
namespace {

// protobuf-c holds texts as mutable C strings but only reads them when packing.
char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Stores a number in an int-sized protobuf-c enum member without going
// through the enum type (the SDK's codes need not be declared enumerators).
template <typename Enum>
void setEnum(Enum* member, int32_t value) {
  static_assert(sizeof(Enum) == sizeof(int32_t), "protobuf-c enums are int-sized");
  std::memcpy(member, &value, sizeof value);
}

std::string packEntries(const CollectedData& collected) {
  // The structs are held by value and their addresses are taken only once this vector is complete,
  // since a reallocation would leave earlier pointers dangling. The reservation also counts pairs
  // that are skipped, so it is an upper bound.
  std::vector<Risk__KeyValueList__KeyValue> storage;
  storage.reserve(collected.size());
  for (const auto& kv : collected) {
    if (kv.second.empty()) continue;
    Risk__KeyValueList__KeyValue entry;
    risk__key_value_list__key_value__init(&entry);
    entry.key = text(kv.first);
    entry.value = text(kv.second);
    storage.push_back(entry);
  }
  std::vector<Risk__KeyValueList__KeyValue*> pointers;
  pointers.reserve(storage.size());
  for (auto& e : storage) pointers.push_back(&e);

  Risk__KeyValueList list;
  risk__key_value_list__init(&list);
  list.n_entries = pointers.size();
  list.entries = pointers.empty() ? nullptr : pointers.data();

  // With no entry kept the packed size is 0: the pack call is skipped and the result is an empty
  // string, which the envelope carries as a body of length 0.
  std::string packed(risk__key_value_list__get_packed_size(&list), '\0');
  if (!packed.empty()) {
    risk__key_value_list__pack(&list, reinterpret_cast<uint8_t*>(&packed[0]));
  }
  return packed;
}

}  // namespace

std::string buildTokenRequest(const ClientInfo& client, const CollectedData& collected) {
  std::string body = packEntries(collected);

  const std::string& sdkVersion = client.sdkVersion;
  const std::string& hostText = client.hostText;
  const std::string& appKey = client.appKey;
  const std::string& apiLevel = client.apiLevelText;
  const std::string& packageName = client.packageName;
  const int32_t hostNumber = static_cast<int32_t>(client.hostNumber);
  const uint32_t osType = client.osType;
  const int32_t clientKind = client.clientKind;

  Risk__ClientHeader header;
  risk__client_header__init(&header);
  header.sdk_version = text(sdkVersion);
  header.host_text = text(hostText);
  // An optional number is written only when its has_ flag is set. Zero leaves the flag as init
  // cleared it, so the field is absent from the message instead of being sent as 0; the OS type
  // and client kind follow the same rule.
  if (hostNumber != 0) {
    header.has_host_number = 1;
    header.host_number = hostNumber;
  }
  header.app_key = text(appKey);
  if (osType != 0) {
    header.has_os_type = 1;
    setEnum(&header.os_type, static_cast<int32_t>(osType));
  }
  header.api_level = text(apiLevel);
  header.has_marker = 1;
  header.marker = 1;
  header.package_name = text(packageName);
  if (clientKind != 0) {
    header.has_client_kind = 1;
    setEnum(&header.client_kind, clientKind);
  }

  Risk__RequestEnvelope envelope;
  risk__request_envelope__init(&envelope);
  envelope.header = &header;
  envelope.kind = RISK__MESSAGE_KIND__KIND_DEVICE_TOKEN;
  envelope.body.len = body.size();
  envelope.body.data = reinterpret_cast<uint8_t*>(body.empty() ? nullptr : &body[0]);

  const size_t size = risk__request_envelope__get_packed_size(&envelope);
  std::string packed(size, '\0');
  risk__request_envelope__pack(&envelope, reinterpret_cast<uint8_t*>(&packed[0]));
  return packed;
}

}  // namespace risk
