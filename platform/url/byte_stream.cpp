/*
 * Passes a response from the transfer to one reading thread through a mutex-guarded channel with
 * room for one chunk. The reader sleeps until a head, a chunk or the end arrives, and emptying the
 * slot wakes a paused transfer. An error moves from the channel into the stream and stays there,
 * so nextChunk throws it again if asked once more.
 */
#include "platform/url/byte_stream.h"

#include "platform/url/session_worker.h"
#include "platform/url/task_core.h"

namespace corvane::platform {

ByteStream::ByteStream(std::shared_ptr<DataTask> task,
                       std::shared_ptr<detail::StreamChannel> channel)
    : task_(std::move(task)), channel_(std::move(channel)) {}

ByteStream::~ByteStream() {
  task_->cancel();
}

UrlResponse ByteStream::response() {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait(lock, [this] { return channel_->head || channel_->ended; });
  if (channel_->head) {
    return *channel_->head;
  }
  takeError(lock);
  std::rethrow_exception(error_);
}

bool ByteStream::nextChunk(std::string& chunk) {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait(lock, [this] { return channel_->hasChunk || channel_->ended; });
  // A waiting chunk goes out before the end or an error is looked at, so the last bytes are not
  // lost.
  if (channel_->hasChunk) {
    chunk.swap(channel_->chunk);
    channel_->chunk.clear();
    channel_->hasChunk = false;
    const bool wasPaused = std::exchange(channel_->paused, false);
    // Released before posting, because the transfer's body callback takes this mutex too.
    lock.unlock();
    if (wasPaused) {
      if (auto worker = task_->core()->worker.lock()) {
        worker->post(
            {detail::SessionWorker::Command::Type::unpause, task_->taskIdentifier(), nullptr});
      }
    }
    return true;
  }
  takeError(lock);
  if (error_) {
    std::rethrow_exception(error_);
  }
  return false;
}

void ByteStream::takeError(std::unique_lock<std::mutex>& /*locked*/) {
  // The reader owns the error from here on; the worker no longer holds it.
  if (channel_->error) {
    error_ = std::move(channel_->error);
    channel_->error = nullptr;
  }
}

}  // namespace corvane::platform
