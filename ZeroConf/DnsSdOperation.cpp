/*
 * Runs the reply queue behind one epoll descriptor that a caller waits on. Operations post
 * deliveries, an eventfd makes the descriptor readable, and Process drives the attached operations
 * and then runs the queued deliveries on the calling thread. The mutex covers only the queue and
 * the failure code; the operation list, the watch counts and the delivery depth are used without
 * it, so the calls that touch them must not run at the same time.
 */
#include "DnsSdOperation.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

DnsSdOperation::~DnsSdOperation() = default;

DnsSdConnection::DnsSdConnection()
{
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ >= 0 && event_fd_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = event_fd_;
        if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, event_fd_, &event) != 0) {
            ::close(event_fd_);
            // Without the eventfd in the epoll set no post could wake the caller, so the
            // connection is made to fail Valid().
            event_fd_ = -1;
        }
    }
}

DnsSdConnection::~DnsSdConnection()
{
    if (event_fd_ >= 0)
        ::close(event_fd_);
    if (epoll_fd_ >= 0)
        ::close(epoll_fd_);
}

void DnsSdConnection::Post(DnsSdOperation* target, Delivery delivery)
{
    // The write happens under the lock that Process holds while it tests for an empty queue and
    // resets the counter, so a wake-up cannot be cleared while its reply stays queued.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Pending{target, std::move(delivery)});
    const uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    [[maybe_unused]] ssize_t written = ::write(event_fd_, &one, sizeof(one));
}

void DnsSdConnection::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(event_fd_, &one, sizeof(one));
}

void DnsSdConnection::Fail(DNSServiceErrorType error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first error is kept and later ones are dropped; every later Process call returns it.
        if (failure_ == kDNSServiceErr_NoError)
            failure_ = error;
    }
    Wake();
}

bool DnsSdConnection::Watch(int fd)
{
    auto found = watched_.find(fd);
    if (found != watched_.end()) {
        // epoll refuses a descriptor it already holds, so further watchers only raise the count,
        // and the last Unwatch removes it.
        ++found->second;
        return true;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    watched_[fd] = 1;
    return true;
}

void DnsSdConnection::Unwatch(int fd)
{
    auto found = watched_.find(fd);
    if (found == watched_.end())
        return;
    if (--found->second > 0)
        return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
    watched_.erase(found);
}

void DnsSdConnection::Attach(DnsSdOperation* operation)
{
    operation->connection = this;
    operations_.push_back(operation);
}

void DnsSdConnection::Detach(DnsSdOperation* operation)
{
    operations_.erase(std::remove(operations_.begin(), operations_.end(), operation), operations_.end());
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [operation](const Pending& pending) { return pending.target == operation; }),
                 queue_.end());
}

void DnsSdConnection::ResetWakeup()
{
    uint64_t count = 0;
    // One read sets the eventfd counter to zero however many posts raised it. With nothing to
    // read, the non-blocking call fails with EAGAIN and the loop ends.
    while (::read(event_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

DNSServiceErrorType DnsSdConnection::Process(DnsSdOperation* primary)
{
    // Counts nested calls, since a delivery may call Process again; only the outermost one may
    // free anything.
    ++delivering_;
    // Drive may not deallocate anything (it runs no caller code), so the list
    // stays as it is during the loop.
    for (size_t i = 0; i < operations_.size(); ++i)
        operations_[i]->Drive();

    size_t budget = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        budget = queue_.size();
    }
    // Only what had arrived when the call began: a callback that keeps posting
    // cannot hold the caller here.
    while (budget > 0 && !dead_) {
        Pending pending;
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                break;
            pending = std::move(queue_.front());
            queue_.pop_front();
            --budget;
            // With three replies queued at the start, the first two deliveries get MoreComing and
            // the last gets 0. The delivery itself runs without the lock, so it can post or
            // detach.
            more = budget > 0 && !queue_.empty();
        }
        pending.delivery(more ? DNSServiceFlags{kDNSServiceFlagsMoreComing} : DNSServiceFlags{0});
    }

    DNSServiceErrorType result = kDNSServiceErr_NoError;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replies left over keep the descriptor readable, which brings the caller back for them.
        if (queue_.empty())
            ResetWakeup();
        result = failure_;
    }
    --delivering_;
    if (dead_ && delivering_ == 0) {
        // The primary was deallocated by one of its own callbacks: free it now
        // that nothing of it is used any more.
        for (DnsSdOperation* operation : std::vector<DnsSdOperation*>(operations_)) {
            if (operation != primary)
                delete operation;
        }
        // The primary may own this connection, so it goes last, and only the local result is used
        // afterwards.
        delete primary;
        return result;
    }
    return result;
}

bool DnsSdConnection::MarkDead()
{
    // Also ends the delivery loop in Process, so replies still queued are not delivered.
    dead_ = true;
    return delivering_ == 0;
}
