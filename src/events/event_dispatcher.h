// The process-wide event dispatcher: sendEvent queues an event for the one
// worker thread, which hands it to the installed sink (the SDK's event list).
// Pending events form a stack: the newest reaches the sink first.
//
// What the queue keeps. The pending events are bounded by memory, not by
// number: each costs its message bytes plus a fixed overhead per event
// (pendingCost), and the pending total may reach the budget (8 MiB for the
// process-wide dispatcher: about 7,700 events with the longest message, over
// 100,000 short ones; a real burst is a few dozen). Past the budget an event
// from Java is dropped; an event the library raises itself (the environment
// checks) is always queued, so a one-shot finding is never lost to a flood
// from Java. Senders racing each other at the budget may each see room for
// their event, so the total can pass the budget by one event per such
// sender. The worker hands events on in handfuls of 32; the events it has
// taken from the queue but not reached yet still count as pending, against
// the budget too (only its handful and the one in the sink do not), so the
// events in memory stay within the budget and one handful. An event identical in type, code and
// message to one still pending is folded into that one (it arrives once, where the first one
// waits), since the event list would fold it anyway; folding costs nothing and happens whatever the
// budget. Type-1000 events (the Java layer's state events) are never folded: the list hands each of
// them on.
//
// How the queue is laid out. The pending events are spread over 64 shards by
// the hash of type, code and message, so that repeats of one event meet in
// one shard while senders of different events rarely share a lock or a
// cache line. Each shard has its own lock, its own stack of pending events,
// its own fold index and its own free list of delivered blocks. Every event
// takes a number from one send counter under its shard's lock; the worker
// reads the counter, takes the whole stack of every shard in one sweep and
// hands the events numbered below what it read to the sink highest number
// first (the ones sent while it swept wait for the next sweep, so none
// overtakes a newer one in a shard already passed): the order is that of
// one stack of all sends, from which the worker takes everything at once.
// A repeat of a taken event is queued anew (the list folds it). The fold
// index forgets the taken events by a shard generation that
// the take advances, without the worker touching the index. A repeat of an
// event that was already repeated while pending (and has a message of at
// most 96 bytes) is folded without any lock: each shard publishes the last
// such key under a sequence word, withdrawn when the worker takes the shard,
// and a sender that finds its event there, unchanged while it looked, only
// counts the fold.
//
// What a send costs. The message is hashed and a repeat looked up in place,
// before anything is copied, so a folded send allocates nothing. A queued
// event takes a block from its shard's free list when its message is short
// (delivered blocks of 128 bytes are kept there, oldest first, up to 128 a
// shard, 1 MiB in all, during a burst, and 2 a shard once the worker sleeps),
// else one allocation made outside the lock; the next free block is fetched
// into the sender's cache for the next send to that shard. After a sweep
// that found little the worker pauses (2,048 pause instructions, some tens of
// microseconds), so that events gather and their shards' lines cross to it
// together, and it looks twice more before it sleeps: a sender that has to
// wake it pays a system call.
//
// The free functions work on one process-wide EventDispatcher that is never
// destroyed; its worker lives as long as the process. Other instances (tests,
// benchmarks) stop and join their worker when destroyed, after it has handed
// every pending event to the sink.
#ifndef RISK_EVENTS_EVENT_DISPATCHER_H_
#define RISK_EVENTS_EVENT_DISPATCHER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/thread_annotations.h"

namespace risk {

using EventSinkFn = void (*)(void* context, int32_t type, int32_t code, const char* message);

// Who raised an event: the library itself (never dropped) or the Java layer
// through the event native method (dropped past the queue's budget).
enum class EventOrigin { kLibrary, kJava };

// The single way into the event list. A null message counts as "".
void sendEvent(int32_t type, int32_t code, const char* message,
               EventOrigin origin = EventOrigin::kLibrary);
// printf-formatted message, cut to 1023 bytes; raised by the library.
void sendEventf(int32_t type, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Installs the receiver of every event.
void setEventSink(void* context, EventSinkFn sink);
// Creates the queue and its worker; without a queue events go to the sink
// synchronously on the caller's thread.
void startEventQueue();

// One dispatcher: a sink, and once started a queue (the shards above, each
// under its own Mutex, and a wake-up Mutex with the condition variable the
// worker sleeps on) and the worker thread. The sink runs on the worker (or,
// without a queue, on the sending thread) outside every dispatcher lock, so
// it may send events itself.
class EventDispatcher {
 public:
  // The budget of the process-wide dispatcher.
  static constexpr size_t kPendingByteBudget = size_t{8} << 20;
  // Messages are kept to this many bytes.
  static constexpr size_t kMaxMessageBytes = 1023;

  // What one pending event with a message of this many bytes (after the cut
  // to kMaxMessageBytes) counts against the budget: the node, the message
  // with its terminator and the allocator's bookkeeping.
  static size_t pendingCost(size_t messageBytes);

  // The queue's counters (tests, benchmarks, diagnostics).
  struct Stats {
    size_t pendingEvents = 0;
    size_t pendingBytes = 0;   // in pendingCost units
    uint64_t folded = 0;       // events folded into a pending one
    uint64_t droppedJava = 0;  // events from Java dropped past the budget
  };

  explicit EventDispatcher(size_t pendingByteBudget = kPendingByteBudget);
  // Stops and joins the worker (after it has emptied the shards). The
  // process-wide instance is never destroyed.
  ~EventDispatcher();
  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  // Queues the event (or folds it, or drops it; see the top of this file),
  // or calls the sink on this thread while there is no queue or no memory
  // for a node. Dropped when there is no sink. Messages are cut to
  // kMaxMessageBytes.
  void send(int32_t type, int32_t code, const char* message,
            EventOrigin origin = EventOrigin::kLibrary);
  void setSink(void* context, EventSinkFn sink) RISK_EXCLUDES(sinkMutex_);
  // Creates the queue and starts the worker. A second call changes nothing;
  // when a part of the queue cannot be created the dispatcher stays
  // synchronous. True when the queue exists afterwards.
  bool start() RISK_EXCLUDES(startMutex_);
  bool started() const { return queue_.load(std::memory_order_acquire) != nullptr; }
  // Zero counters while there is no queue.
  Stats stats() const;

 private:
  struct Node;
  struct Queue;
  static void* workerMain(void* arg);
  void deliverToSink(int32_t type, int32_t code, const char* message) RISK_EXCLUDES(sinkMutex_);

  const size_t budget_;

  // The sink pair is read and written together.
  Mutex sinkMutex_;
  void* sinkContext_ RISK_GUARDED_BY(sinkMutex_) = nullptr;
  EventSinkFn sink_ RISK_GUARDED_BY(sinkMutex_) = nullptr;

  // Serialises start with itself.
  Mutex startMutex_;
  // Set once, by start, and never changed afterwards but by the destructor.
  std::atomic<Queue*> queue_{nullptr};
};

// The process-wide dispatcher behind the free functions.
EventDispatcher& processEventDispatcher();

}  // namespace risk

#endif  // RISK_EVENTS_EVENT_DISPATCHER_H_
