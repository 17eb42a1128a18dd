/*
 * Ties TakeMutex and ReleaseMutex to a guard's lifetime, so early returns release too; the locked
 * object must outlive the guard.
 */
#ifndef OCA_OCAOBJECTLOCK_H
#define OCA_OCAOBJECTLOCK_H

#include "OcaRoot.h"

// Holds an object's mutex for a scope.
class OcaObjectLock
{
public:
    explicit OcaObjectLock(const OcaRoot& object) : m_object(object) { m_object.TakeMutex(); }
    ~OcaObjectLock() { m_object.ReleaseMutex(); }
    OcaObjectLock(const OcaObjectLock&) = delete;
    OcaObjectLock& operator=(const OcaObjectLock&) = delete;

private:
    const OcaRoot& m_object;
};

#endif
