// The process-wide event dispatcher: sendEvent queues an event for the one
// worker thread, which hands it to the installed sink (the SDK's event list).
// Pending events form a stack: the newest reaches the sink first.
//
// The free functions work on one process-wide EventDispatcher that is never
// destroyed; its worker lives as long as the process. Other instances (tests,
// benchmarks) stop and join their worker when destroyed, after it has handed
// every pending event to the sink.
#ifndef RISK_EVENTS_EVENT_DISPATCHER_H_
#define RISK_EVENTS_EVENT_DISPATCHER_H_

#include <pthread.h>

#include <atomic>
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

// One dispatcher: a sink, and once started a queue (a stack of pending nodes
// guarded by its own mutex, with a condition variable the worker waits on) and
// the worker thread. The sink runs outside every dispatcher lock.
class EventDispatcher {
 public:
  EventDispatcher();
  // Stops and joins the worker (after it has emptied the stack). The
  // process-wide instance is never destroyed.
  ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Queues the event, or calls the sink on this thread while there is no
  // queue or no memory for a node. Dropped when there is no sink, or when
  // 4096 events are already pending. Messages are cut to 1023 bytes.
  void send(int32_t type, int32_t code, const char* message);
  void setSink(void* context, EventSinkFn sink);
  // Creates the queue and starts the worker. A second call changes nothing;
  // when a part of the queue cannot be created the dispatcher stays
  // synchronous. True when the queue exists afterwards.
  bool start();
  bool started() const { return queue_.load(std::memory_order_acquire) != nullptr; }

 private:
  struct Node;
  struct Queue;
  static void* workerMain(void* arg);
  void deliverToSink(int32_t type, int32_t code, const char* message);

  // The sink pair is read and written together under sinkMutex_.
  pthread_mutex_t sinkMutex_;
  void* sinkContext_ = nullptr;  // guarded by sinkMutex_
  EventSinkFn sink_ = nullptr;   // guarded by sinkMutex_

  // Guards the creation of the queue (start may race with itself).
  pthread_mutex_t startMutex_;
  // Set once, by start, and never changed afterwards but by the destructor.
  std::atomic<Queue*> queue_{nullptr};
};

// The process-wide dispatcher behind the free functions.
EventDispatcher& processEventDispatcher();

}  // namespace risk

#endif  // RISK_EVENTS_EVENT_DISPATCHER_H_
