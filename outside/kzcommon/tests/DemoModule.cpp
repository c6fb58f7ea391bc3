// A module library as the component manager expects one: KZCOM_GetModule,
// two services and one class. It notes its life in the log so the tests can
// follow it. Built with DEMO_CLASS_ONLY it is a module of one class and no
// service, "DemoLoneWidget", as the image module is.

#include "DemoService.h"

#include "kz/Log.h"
#include "kz/ModuleBase.h"
#include "kz/Tracer.h"

KZ_LOG_MODULE()

namespace {

// Counted like every component object: under the process-wide lock.
template <class I>
class Counted : public I
{
public:
    int AddRef() override
    {
        // The new count is copied to a local while the lock is held, so the value returned is the
        // one this call made, even if another thread changes mCount right after.
        Tolvane::Mutex::EnterCriticalSection();
        const int count = ++mCount;
        Tolvane::Mutex::ExitCriticalSection();
        return count;
    }
    int Release() override
    {
        Tolvane::Mutex::EnterCriticalSection();
        const int count = --mCount;
        Tolvane::Mutex::ExitCriticalSection();
        // Decides on the local copy: when two threads release from a count of 2, one sees 1 and
        // the other 0, so a single delete follows. It runs after the lock is left, so the
        // destructor does not hold it.
        if (count == 0)
            delete this;
        return count;
    }
    void* QueryInterface(KZCOM::ComId iid, KZCOM::ErrorCode* error) override
    {
        // Either id yields the same pointer with one reference added, which the caller must
        // release; another id yields null and leaves the count alone.
        if (iid == I::GetIID() || iid == KZCOM::ISupports::GetIID()) {
            AddRef();
            if (error)
                *error = KZCOM::kOk;
            return static_cast<I*>(this);
        }
        if (error)
            *error = KZCOM::kNoInterface;
        return nullptr;
    }

private:
    // A new object starts at zero, owned by nobody, until its first AddRef.
    // WidgetFactory::createInstance builds on this.
    int mCount = 0;
};

class Greeter : public Counted<demo::IGreeter>
{
public:
    explicit Greeter(const char* text) : mText(text) {}
    ~Greeter() override { KZ_LOG(4, "demo: %s gone", mText); }
    const char* greet() override { return mText; }

private:
    // Only the pointer is kept, so the text must outlive the object; DemoModule passes string
    // literals.
    const char* mText;
};

class Widget : public Counted<demo::IWidget>
{
public:
    explicit Widget(int serial) : mSerial(serial) {}
    int serial() override { return mSerial; }

private:
    int mSerial;
};

class WidgetFactory : public Counted<KZCOM::IClassFactory>
{
public:
    KZCOM::ErrorCode createInstance(KZCOM::ComId iid, void** out) override
    {
        // The serial counts per factory and starts at 1, since mMade is raised before use: 1, 2,
        // 3.
        Widget* widget = new Widget(++mMade);
        KZCOM::ErrorCode error = KZCOM::kOk;
        *out = widget->QueryInterface(iid, &error);
        // A refused id leaves the count at 0, so no Release would come to free the widget. On
        // success the count is 1 and that reference is the caller's.
        if (!*out)
            delete widget;   // never referenced
        return error;
    }

private:
    int mMade = 0;
};

#ifdef DEMO_CLASS_ONLY
class DemoClassModule : public KZCOM::ModuleBase
{
public:
    DemoClassModule() : ModuleBase("DemoClassModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        return KZCOM::getComponentManager()->registerClass("DemoLoneWidget", new WidgetFactory);
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        KZCOM::getComponentManager()->unregisterClass("DemoLoneWidget");
        return KZCOM::kOk;
    }
};
typedef DemoClassModule Module;
#else
class DemoModule : public KZCOM::ModuleBase
{
public:
    DemoModule() : ModuleBase("DemoModule") {}

    KZCOM::ErrorCode registerServices() override
    {
        KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
        manager->registerService("DemoGreeter", new Greeter("hello"));
        manager->registerService("DemoCounter", new Greeter("counter"));
        manager->registerClass("DemoWidget", new WidgetFactory);
        return KZCOM::kOk;
    }

    KZCOM::ErrorCode unregisterServices() override
    {
        // Logged before the first removal, so it precedes whatever the greeters' destructors log
        // as a result.
        KZ_LOG(4, "demo: unregisterServices");
        KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
        manager->unregisterService("DemoGreeter");
        manager->unregisterService("DemoCounter");
        manager->unregisterClass("DemoWidget");
        return KZCOM::kOk;
    }
};
typedef DemoModule Module;
#endif

} // namespace

// C linkage keeps the symbol's name unmangled, so it can be looked up in the library by this plain
// name.
extern "C" KZCOM::IModule* KZCOM_GetModule()
{
    KZ_TRACE(5);
    return new Module;
}
