// Xlib's types for the error handler below, through JUCE's own inclusion of them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/orv_gui_imp.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <vector>

namespace {

std::atomic<int> liveHosts{0};
std::atomic<bool> shutdownPending{false};
// Host calls under way (HostCallScope), and the main components of hosts whose destruction waits for
// a dialog. Message thread only.
int hostCallDepth = 0;
std::vector<juce::Component::SafePointer<orv::LuaComponent>> waitingDestructions;
// JUCE's GUI support while at least one host lives (reference-counted by JUCE itself, so a program
// that runs its own JUCE application keeps it).
std::unique_ptr<juce::ScopedJuceInitialiser_GUI>& guiSupport()
{
    static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> support;
    return support;
}

// X errors on our own display connection (a bare X server lacks atoms JUCE asks for; a host may
// destroy its window before closing the editor) must not end the host: Xlib's default handler exits
// the process. Errors on other connections go to the handler that was there before.
XErrorHandler previousXErrorHandler = nullptr;
::Display* editorDisplay = nullptr;

int onXError(::Display* display, XErrorEvent* event)
{
    if (display == editorDisplay)
        return 0;
    return previousXErrorHandler ? previousXErrorHandler(display, event) : 0;
}

void installXErrorHandler()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    editorDisplay = windowSystem ? windowSystem->getDisplay() : nullptr;
    if (!editorDisplay)
        return;
    XErrorHandler previous = juce::X11Symbols::getInstance()->xSetErrorHandler(onXError);
    if (previous != onXError)
        previousXErrorHandler = previous;
}

void removeXErrorHandler()
{
    if (!editorDisplay)
        return;
    XErrorHandler current = juce::X11Symbols::getInstance()->xSetErrorHandler(previousXErrorHandler);
    // Someone installed a handler after ours (perhaps chaining to it): theirs stays.
    if (current != onXError)
        juce::X11Symbols::getInstance()->xSetErrorHandler(current);
    editorDisplay = nullptr;
}

constexpr int kIgnoresKeyPresses = juce::ComponentPeer::windowIgnoresKeyPresses;
constexpr int kTopLevelStyle = juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton;

juce::Point<int> scaledSize(const orv::LuaComponent& component)
{
    const float scale = component.scale();
    return {static_cast<int>(std::floor(component.canonicalWidth() * scale + 0.5f)),
            static_cast<int>(std::floor(component.canonicalHeight() * scale + 0.5f))};
}

void destroyHost(OrvGUIImp* host, bool mayShutDown);

// A deferred destruction runs inside JUCE's own dispatch of an event or message, where JUCE's GUI
// support must not be shut down under it: the last host going this way leaves the shutdown to
// finishGuiShutdown, called where no dispatch runs.
void destroyDeferred(void* host)
{
    destroyHost(static_cast<OrvGUIImp*>(host), false);
}

} // namespace

// ---- the wrapper ----

void OrvGUIImp::ScalableWrapperComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void OrvGUIImp::ScalableWrapperComponent::childBoundsChanged(juce::Component* child)
{
    if (auto* component = dynamic_cast<orv::LuaComponent*>(child)) {
        const juce::Point<int> size = scaledSize(*component);
        setSize(size.x, size.y);
    }
}

bool OrvGUIImp::ScalableWrapperComponent::keyPressed(const juce::KeyPress& key)
{
    for (juce::Component* child : getChildren())
        if (auto* component = dynamic_cast<orv::LuaComponent*>(child))
            if (!component->hasKeyboardFocus(true))
                return component->keyPressed(key);
    return false;
}

// ---- the host ----

OrvGUIImp::~OrvGUIImp()
{
    if (wrapper_ && component_)
        wrapper_->removeChildComponent(component_.get());
    component_.reset();
    wrapper_.reset();
}

juce::Point<int> OrvGUIImp::topLevelPosition(juce::Rectangle<int> userArea, int width, int height)
{
    return {std::max(20, (userArea.getWidth() - width) / 2), std::max(20, (userArea.getHeight() - height) / 2)};
}

void OrvGUIImp::open(const char* supportScriptPath, const char* prologue, lua_State* state, orv_mutex lock,
                     int width, int height, float scale, int flags, void* parent,
                     const orv::LuaComponent::StatePreparer& prepare)
{
    givenState_ = state;
    givenLock_ = lock;
    flags_ = flags;
    wrapper_ = std::make_unique<ScalableWrapperComponent>();
    component_ = std::make_unique<orv::LuaComponent>(supportScriptPath, prologue, "require 'app'", width, height,
                                                     scale, state, false, lock, prepare);
    component_->setOwnerHost(this);
    component_->setOpaque(true);
    wrapper_->addAndMakeVisible(component_.get());
    const juce::Point<int> size = scaledSize(*component_);
    wrapper_->setSize(size.x, size.y);
    wrapper_->setOpaque(true);
    wrapper_->setVisible(false);

    if (parent) {
        addToDesktopIn(parent);
    } else {
        wrapper_->addToDesktop(kTopLevelStyle, nullptr);
        const auto* display =
            juce::Desktop::getInstance().getDisplays().getDisplayForPoint(wrapper_->getScreenBounds().getCentre());
        if (display) {
            const juce::Point<int> at = topLevelPosition(display->userArea, width, height);
            wrapper_->setTopLeftPosition(at);
        }
    }
    if (juce::ComponentPeer* peer = wrapper_->getPeer())
        peer->setCurrentRenderingEngine(1);
    wrapper_->setVisible(true);
}

void OrvGUIImp::addToDesktopIn(void* parent)
{
    // An X11 window cannot change its parent through JUCE: the peer is made again inside the new one.
    wrapper_->addToDesktop((flags_ & 1) ? 0 : kIgnoresKeyPresses, parent);
    wrapper_->setTopLeftPosition(0, 0);
}

void OrvGUIImp::showInParent(void* parent)
{
    if (!wrapper_)
        return;
    if (wrapper_->isOnDesktop())
        wrapper_->removeFromDesktop();
    if (parent)
        addToDesktopIn(parent);
    else
        wrapper_->addToDesktop(kTopLevelStyle, nullptr);
    wrapper_->setVisible(true);
}

void OrvGUIImp::detachFromParent()
{
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    if (!wrapper_)
        return;
    wrapper_->setVisible(false);
    // The host destroys its window after this; ours must not live on inside it.
    if (wrapper_->isOnDesktop())
        wrapper_->removeFromDesktop();
}

void OrvGUIImp::enterLock(OrvGUIImp* host)
{
    if (host && host->component_)
        mutex_lock(host->component_->lock());
}

void OrvGUIImp::leaveLock(OrvGUIImp* host)
{
    if (host && host->component_)
        mutex_unlock(host->component_->lock());
}

bool OrvGUIImp::forwardToComponent(OrvGUIImp* host, const vst2::VstKeyCode* key)
{
    return host && host->component_ && host->component_->handleVstKeyPress(key);
}

// ---- creation and destruction ----

OrvGUIImp* createGuiImp(const char* supportScriptPath, const char* prologue, lua_State* state, orv_mutex lock,
                        int width, int height, float scale, int flags, void* parent,
                        const orv::LuaComponent::StatePreparer& prepare)
{
    shutdownPending.store(false);
    if (liveHosts.fetch_add(1) == 0 && !guiSupport()) {
        guiSupport() = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        installXErrorHandler();
    }
    auto* host = new OrvGUIImp();
    host->open(supportScriptPath, prologue, state, lock, width, height, scale, flags, parent, prepare);
    return host;
}

namespace {

void shutDownGuiSupport()
{
    shutdownPending.store(false);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    removeXErrorHandler();
    guiSupport().reset();
}

void destroyHost(OrvGUIImp* host, bool mayShutDown)
{
    if (!host || !host->mainComponent())
        return;
    orv::LuaComponent* component = host->mainComponent();
    if (component->runningModalDialog() && !component->hasDeferredCallback()) {
        component->deferUntilMouseUp(destroyDeferred, host);
        std::erase_if(waitingDestructions, [](const auto& waiting) { return waiting.getComponent() == nullptr; });
        waitingDestructions.emplace_back(component);
        return;
    }
    delete host;
    if (liveHosts.fetch_sub(1) != 1)
        return;
    if (mayShutDown)
        shutDownGuiSupport();
    else
        shutdownPending.store(true);
}

// True while a script runs on the state (a call on its stack).
bool scriptRunsOn(lua_State* state)
{
    lua_Debug frame;
    return state && lua_getstack(state, 0, &frame) != 0;
}

// Runs the destructions that waited for a dialog which is over, whose script has returned. A host
// that another path destroyed meanwhile (a mouse-up, the message loop) left a null pointer behind.
void runWaitingDestructions()
{
    std::vector<juce::Component::SafePointer<orv::LuaComponent>> waiting;
    waiting.swap(waitingDestructions);
    for (auto& component : waiting) {
        if (!component || !component->hasDeferredCallback())
            continue;
        if (component->runningModalDialog() || scriptRunsOn(component->luaState()))
            waitingDestructions.push_back(component);
        else
            component->runDeferredCallback();
    }
}

} // namespace

HostCallScope::HostCallScope()
{
    ++hostCallDepth;
}

HostCallScope::~HostCallScope()
{
    if (--hostCallDepth > 0 || waitingDestructions.empty())
        return;
    runWaitingDestructions();
    finishGuiShutdown();
}

void destroyGuiImp(OrvGUIImp* host)
{
    destroyHost(host, true);
}

void finishGuiShutdown()
{
    if (shutdownPending.load() && liveHosts.load() == 0)
        shutDownGuiSupport();
}

lua_State* getGuiLuaState(OrvGUIImp* host)
{
    return host ? host->luaState() : nullptr;
}

int liveGuiImpCount()
{
    return liveHosts.load();
}

int windowSystemDescriptor()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem ? windowSystem->getDisplay() : nullptr;
    return display ? juce::X11Symbols::getInstance()->xConnectionNumber(display) : -1;
}

void handleQueuedWindowEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem ? windowSystem->getDisplay() : nullptr;
    if (!display)
        return;
    auto* x = juce::X11Symbols::getInstance();
    // JUCE's callback for the connection works off the queue and all the connection holds; bounded,
    // as handling events may make more.
    for (int round = 0; round < 4 && x->xEventsQueued(display, QueuedAlready) > 0; ++round)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(x->xConnectionNumber(display));
}
