#ifndef OCA_OBJECTPOOL_H
#define OCA_OBJECTPOOL_H

#include <cassert>
#include <cstdint>
#include <memory>

#include "IOcfMutex.h"
#include "OcfHostInterface.h"

// The recycling scheme of the OCA daemons. With a capacity above 0 the pool
// makes that many objects in Initialize and hands out only those, last
// returned first; with capacity 0 it makes an object on every retrieval and
// destroys it on every return. A subclass supplies the four hooks.
//
// Life: construct, Initialize, use, Teardown (while the subclass still
// exists, because it calls the hooks), delete. Objects still handed out at
// Teardown are their holders' to return or delete.
template <typename T>
class ObjectPool
{
public:
    explicit ObjectPool(uint16_t capacity)
        : m_capacity(capacity), m_objects(capacity > 0 ? new T*[capacity]() : nullptr)
    {
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;
    // Frees the stack only; objects and the mutex go in Teardown.
    virtual ~ObjectPool() = default;

    void Initialize()
    {
        m_mutex = CreateMutex();
        OcfMutexGuard guard(m_mutex);
        while (m_count < m_capacity) {
            T* object = CreateObject();
            if (object == nullptr) {
                // The objects made so far are all this pool will ever hold.
                m_capacity = m_count;
                break;
            }
            m_objects[m_count++] = object;
        }
    }

    T* RetrieveObject()
    {
        OcfMutexGuard guard(m_mutex);
        if (m_capacity > 0) {
            return m_count > 0 ? m_objects[--m_count] : nullptr;
        }
        T* object = CreateObject();
        if (object != nullptr) {
            ++m_handedOut;
            if (m_handedOut > m_highWaterMark) {
                m_highWaterMark = m_handedOut;
            }
        }
        return object;
    }

    void ReturnObject(T* object)
    {
        if (object == nullptr) {
            return;
        }
        OcfMutexGuard guard(m_mutex);
        if (m_capacity > 0) {
            // Each object comes back once and only to the pool that made it,
            // so the stack never holds more than the capacity.
            assert(m_count < m_capacity && "object returned to a pool more often than retrieved");
            if (m_count >= m_capacity) {
                OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError,
                                                          "./common/OCA/OCF/ObjectPool", __LINE__,
                                                          "Object returned to a full pool, refused");
                return;
            }
            m_objects[m_count++] = object;
            return;
        }
        assert(m_handedOut > 0 && "object returned to a pool more often than retrieved");
        if (m_handedOut > 0) {
            --m_handedOut;
        }
        DestroyObject(object);
    }

    void Teardown()
    {
        IOcfMutex* mutex = m_mutex;
        {
            OcfMutexGuard guard(mutex);
            while (m_count > 0) {
                DestroyObject(m_objects[--m_count]);
                m_objects[m_count] = nullptr;
            }
            m_mutex = nullptr;
        }
        if (mutex != nullptr) {
            DestroyMutex(mutex);
        }
    }

    uint16_t GetCapacity() const { return m_capacity; }
    uint16_t GetAvailableCount() const { return m_count; }
    uint16_t GetHandedOutCount() const { return m_handedOut; }
    uint16_t GetHighWaterMark() const { return m_highWaterMark; }

protected:
    virtual T* CreateObject() = 0;
    virtual void DestroyObject(T* object) = 0;
    virtual IOcfMutex* CreateMutex() = 0;
    virtual void DestroyMutex(IOcfMutex* mutex) = 0;

private:
    IOcfMutex* m_mutex = nullptr;
    uint16_t m_capacity;
    uint16_t m_count = 0;
    std::unique_ptr<T*[]> m_objects;
    // Used only with capacity 0.
    uint16_t m_handedOut = 0;
    uint16_t m_highWaterMark = 0;
};

#endif
