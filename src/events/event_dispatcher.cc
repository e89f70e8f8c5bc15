// The event dispatcher: a stack of pending events with one worker thread.
#include "events/event_dispatcher.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace risk {

namespace {

// Messages are kept to this many bytes, as sendEventf keeps its text.
constexpr size_t kMaxMessageBytes = 1023;
// Pending events beyond this many are dropped, so a stalled sink cannot make
// the queue grow without bound.
constexpr size_t kMaxPendingEvents = 4096;

}  // namespace

// One pending event; the message bytes follow the record in the same block.
struct EventDispatcher::Node {
  Node* next;
  int32_t type;
  int32_t code;
  char* message;
};

struct EventDispatcher::Queue {
  EventDispatcher* owner = nullptr;
  pthread_mutex_t mutex;
  pthread_cond_t cond;           // signalled when the stack stops being empty
  Node* top = nullptr;           // guarded by mutex
  size_t pending = 0;            // nodes on the stack; guarded by mutex
  bool stopping = false;         // guarded by mutex
  pthread_t thread;
};

EventDispatcher::EventDispatcher() {
  pthread_mutex_init(&sinkMutex_, nullptr);
  pthread_mutex_init(&startMutex_, nullptr);
}

EventDispatcher::~EventDispatcher() {
  Queue* q = queue_.exchange(nullptr, std::memory_order_acq_rel);
  if (q != nullptr) {
    pthread_mutex_lock(&q->mutex);
    q->stopping = true;
    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    pthread_join(q->thread, nullptr);
    pthread_cond_destroy(&q->cond);
    pthread_mutex_destroy(&q->mutex);
    delete q;
  }
  pthread_mutex_destroy(&startMutex_);
  pthread_mutex_destroy(&sinkMutex_);
}

void EventDispatcher::setSink(void* context, EventSinkFn sink) {
  pthread_mutex_lock(&sinkMutex_);
  sinkContext_ = context;
  sink_ = sink;
  pthread_mutex_unlock(&sinkMutex_);
}

void EventDispatcher::deliverToSink(int32_t type, int32_t code, const char* message) {
  pthread_mutex_lock(&sinkMutex_);
  void* context = sinkContext_;
  EventSinkFn sink = sink_;
  pthread_mutex_unlock(&sinkMutex_);
  if (sink != nullptr) sink(context, type, code, message);
}

void EventDispatcher::send(int32_t type, int32_t code, const char* message) {
  if (message == nullptr) message = "";
  const size_t len = strnlen(message, kMaxMessageBytes);
  Queue* q = queue_.load(std::memory_order_acquire);
  if (q != nullptr) {
    void* block = std::malloc(sizeof(Node) + len + 1);
    if (block != nullptr) {
      Node* node = static_cast<Node*>(block);
      node->type = type;
      node->code = code;
      node->message = static_cast<char*>(block) + sizeof(Node);
      std::memcpy(node->message, message, len);
      node->message[len] = '\0';
      pthread_mutex_lock(&q->mutex);
      if (q->pending >= kMaxPendingEvents) {
        pthread_mutex_unlock(&q->mutex);
        std::free(block);
        return;
      }
      const bool wasEmpty = q->top == nullptr;
      node->next = q->top;
      q->top = node;
      ++q->pending;
      pthread_mutex_unlock(&q->mutex);
      if (wasEmpty) pthread_cond_broadcast(&q->cond);
      return;
    }
  }
  if (message[len] == '\0') {
    deliverToSink(type, code, message);
    return;
  }
  char cut[kMaxMessageBytes + 1];
  std::memcpy(cut, message, len);
  cut[len] = '\0';
  deliverToSink(type, code, cut);
}

void* EventDispatcher::workerMain(void* arg) {
  Queue* q = static_cast<Queue*>(arg);
  for (;;) {
    pthread_mutex_lock(&q->mutex);
    while (q->top == nullptr && !q->stopping) pthread_cond_wait(&q->cond, &q->mutex);
    Node* node = q->top;
    if (node != nullptr) {
      q->top = node->next;
      --q->pending;
    }
    pthread_mutex_unlock(&q->mutex);
    if (node == nullptr) return nullptr;  // stopping, and nothing left
    q->owner->deliverToSink(node->type, node->code, node->message);
    std::free(node);
  }
}

bool EventDispatcher::start() {
  pthread_mutex_lock(&startMutex_);
  if (queue_.load(std::memory_order_acquire) != nullptr) {
    pthread_mutex_unlock(&startMutex_);
    return true;
  }
  Queue* q = new (std::nothrow) Queue;
  bool ok = q != nullptr;
  bool haveMutex = false;
  bool haveCond = false;
  if (ok) {
    q->owner = this;
    haveMutex = ok = pthread_mutex_init(&q->mutex, nullptr) == 0;
  }
  if (ok) haveCond = ok = pthread_cond_init(&q->cond, nullptr) == 0;
  if (ok) ok = pthread_create(&q->thread, nullptr, &EventDispatcher::workerMain, q) == 0;
  if (ok) {
    queue_.store(q, std::memory_order_release);
  } else if (q != nullptr) {
    if (haveCond) pthread_cond_destroy(&q->cond);
    if (haveMutex) pthread_mutex_destroy(&q->mutex);
    delete q;
  }
  pthread_mutex_unlock(&startMutex_);
  return ok;
}

EventDispatcher& processEventDispatcher() {
  static EventDispatcher* const dispatcher = new EventDispatcher();
  return *dispatcher;
}

void sendEvent(int32_t type, int32_t code, const char* message) {
  processEventDispatcher().send(type, code, message);
}

void sendEventf(int32_t type, int32_t code, const char* format, ...) {
  if (format == nullptr) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;  // an encoding error leaves no text to send
  processEventDispatcher().send(type, code, buffer);
}

void setEventSink(void* context, EventSinkFn sink) { processEventDispatcher().setSink(context, sink); }

void startEventQueue() { processEventDispatcher().start(); }

}  // namespace risk
