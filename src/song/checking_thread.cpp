#include "song/checking_thread.hpp"

#include <algorithm>
#include <system_error>

namespace mmlconv::song {

CheckingThread::CheckingThread(findings::Checker& checker, Options options)
    : checker_(checker),
      checked_(&checker, {}),
      converter_(checked_, options.unit, true),
      slots_(std::max<std::size_t>(options.slots, 1)) {
    try {
        thread_ = std::thread([this] { check(); });
    } catch (const std::system_error&) {
        // Where no thread can start (the system is out of them, or of the
        // memory for one more stack), the caller checks each block itself.
    }
}

CheckingThread::~CheckingThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    given_.notify_one();
    thread_.join();
}

void CheckingThread::feed(std::string_view block) {
    if (!thread_.joinable()) return checkBlock(block);
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [&] { return waiting_ < slots_.size() || done_; });
    // Only a failure ends the thread before the text does.
    if (done_) std::rethrow_exception(failure_);
    // The slot past the waiting blocks is the caller's until it is counted.
    std::string& slot = slots_[(oldest_ + waiting_) % slots_.size()];
    lock.unlock();
    slot.assign(block);
    lock.lock();
    ++waiting_;
    lock.unlock();
    given_.notify_one();
}

void CheckingThread::finish() {
    if (!thread_.joinable()) return finishText();
    {
        std::unique_lock lock(mutex_);
        ended_ = true;
        given_.notify_one();
        taken_.wait(lock, [&] { return done_; });
    }
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
}

void CheckingThread::checkBlock(std::string_view block) {
    checker_.feedInput(block);
    converter_.feed(block);
}

void CheckingThread::finishText() {
    converter_.finish();
    checker_.finish();
}

bool CheckingThread::take(std::string& block, bool& last) {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [&] { return waiting_ > 0 || ended_ || abandoned_; });
    if (abandoned_ || waiting_ == 0) {
        last = ended_ && !abandoned_;
        return false;
    }
    // The block changes places with the one last checked, whose memory the
    // slot keeps for the next.
    block.swap(slots_[oldest_]);
    oldest_ = (oldest_ + 1) % slots_.size();
    --waiting_;
    lock.unlock();
    taken_.notify_one();
    return true;
}

void CheckingThread::check() {
    std::exception_ptr failure;
    try {
        std::string block;
        bool last = false;
        while (take(block, last)) checkBlock(block);
        if (last) finishText();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        failure_ = failure;
        done_ = true;
    }
    taken_.notify_one();
}

}  // namespace mmlconv::song
