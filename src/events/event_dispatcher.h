// The process-wide event dispatcher: sendEvent queues an event for the one
// worker thread, which hands it to the installed sink (the SDK's event list).
// Pending events form a stack: the newest reaches the sink first.
#ifndef RISK_EVENTS_EVENT_DISPATCHER_H_
#define RISK_EVENTS_EVENT_DISPATCHER_H_

#include <cstdint>

namespace risk {

using EventSinkFn = void (*)(void* context, int32_t type, int32_t code, const char* message);

// The single way into the event list. A null message counts as "".
void sendEvent(int32_t type, int32_t code, const char* message);
// printf-formatted message, cut to 1023 bytes.
void sendEventf(int32_t type, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Installs the receiver of every event.
void setEventSink(void* context, EventSinkFn sink);
// Creates the queue and its worker; without a queue events go to the sink
// synchronously on the caller's thread.
void startEventQueue();

}  // namespace risk

#endif  // RISK_EVENTS_EVENT_DISPATCHER_H_
