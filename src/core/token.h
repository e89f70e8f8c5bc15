// Token acquisition: the device token of an application, served from memory
// or the local store for 24 hours after its fetch, otherwise fetched from the
// risk server by at most one worker per application while callers wait a
// bounded time; a failed fetch yields a degrade token that carries the whole
// enciphered request.
//
// Threads: getToken, waitForToken and degradeTokenNow run on the caller's
// thread (Java threads, the reporting thread); fetchTokenWorker runs on a
// detached worker thread that owns its options copy. The app's tokenMutex
// guards currentToken, fetchBusy and tokenPublishes and is held only for
// copies and flag changes, never across the collection run, the exchange,
// the store or a host call.
#ifndef RISK_CORE_TOKEN_H_
#define RISK_CORE_TOKEN_H_

#include <cstdint>
#include <string>

#include "base/types.h"

namespace risk {

class CipherScheme;
class RiskApp;

// Stored entries of an application (under "<appKey>:").
inline constexpr char kTokenEntry[] = "e150beba69983d909657d9003c0a4378";
inline constexpr char kTokenTimeEntry[] = "eca0f8197edb14b1f0054232fe919e5c";
// Fetch time + lifetime = expiry, for fresh and for stored tokens.
inline constexpr uint64_t kTokenLifetimeMs = 86400000;

// Result codes of a fetch beyond those of the exchange (0, -1001..-1003).
enum TokenFetchCode : int32_t {
  kFetchOk = 0,
  kFetchEmptyReply = -1004,
  kFetchUndecodable = -1005,
  kFetchRefused = -1006,
  // The reply was a token reply whose token text is empty. A failure like
  // the others: a degrade token, and the stored token of an earlier fetch
  // stays (an empty one would delete it).
  kFetchEmptyToken = -1007,
  kFetchServerBusy = -1008,
};

// A usable token from memory or the store (the later-expiring of the two),
// unless skipClearCheck is false and "PRIVATE_CLEAR_TOKEN" is set non-empty;
// otherwise waitForToken. Never fails: the record may be TOKEN_NONE.
TokenRecord getToken(RiskApp& app, const OptionMap& options, bool skipClearCheck);

// The served-from-memory case of getToken (skipClearCheck false) for a
// caller that makes its own text of the token: when "PRIVATE_CLEAR_TOKEN"
// is not set non-empty (callOptions, else the app's options) and getToken
// would hand out the token cached in memory without reading the store (the
// SDK object counts its store writes and none happened since the stored
// record was last read), writes the token, if it is ASCII and at most
// `capacity` bytes, as UTF-16 code units into out, sets *length and returns
// true. Takes only the token lock, briefly, and allocates nothing. False otherwise, having changed nothing: the caller
// then asks getToken with the effective options.
bool tokenFromMemory(RiskApp& app, const OptionMap& callOptions, char16_t* out, size_t capacity,
                     size_t* length);

// Starts the app's fetch worker or joins the one running, and waits until a
// publish happens after this caller joined or started the fetch, or until
// the wait limit ("KEY_DELAY_MS_TIME", 5000 ms by default, at most 30000)
// has passed since the caller's arrival on the monotonic clock. Returns the
// current record either way (after a time-out: the one from before).
TokenRecord waitForToken(RiskApp& app, const OptionMap& options);

// The worker's body: collect, build, exchange, decode, store on success,
// degrade on failure, publish. Runs on the calling thread.
void fetchTokenWorker(RiskApp& app, const OptionMap& options);

// The fetch result code of an exchange result and its reply text; *token
// receives the token on kFetchOk. Exchange failures pass through unchanged.
int32_t tokenFetchResult(int32_t exchangeCode, const std::string& reply, std::string* token);

// base64(encrypt(zip(request))) "!" appKey "!" sign(request) "!" version,
// plus "!gm" under the SM4 scheme; then "+" -> "-", "/" -> "_", "=" removed
// over the whole text.
std::string makeDegradeToken(const RiskApp& app, const std::string& packedRequest,
                             const CipherScheme& scheme);

// A degrade token of the request a fetch would send now, code 0. Contacts no
// server and changes nothing in the app or the store.
TokenRecord degradeTokenNow(RiskApp& app, const OptionMap& options);

// The record read back from the store: TOKEN_FROM_STORE, the stored token,
// expiry = stored fetch time + lifetime when that time (its leading decimal
// digits) is a non-zero number that fits 64 bits, else 0.
TokenRecord storedTokenRecord(RiskApp& app);

// The leading decimal digits of text as an unsigned 64-bit number; 0 when
// there are none or they do not fit.
uint64_t leadingDecimal(const std::string& text);

}  // namespace risk

#endif  // RISK_CORE_TOKEN_H_
