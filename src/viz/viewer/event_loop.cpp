// The window library behind the viewer: SDL2, loaded with dlopen and
// reached through function pointers, so the module never links it. Only
// this file includes its headers.
//
// SDL is set up before its video subsystem starts with two hints:
// - no signal handlers: SDL would otherwise install its own SIGINT and
//   SIGTERM handlers and take Ctrl-C away from Python;
// - the video drivers "x11,wayland": without the hint SDL may fall back to
//   an off-screen driver when no display is reachable, and a call that
//   waits for the window's close would never return. A driver chosen
//   otherwise (SDL_VIDEODRIVER in the environment) is refused for the same
//   reason unless it is one of the two.
//
// SDL allows one event loop per process. The first thread that opens a
// window owns it for the rest of the process; windows opened later on that
// thread reuse it, and a call from any other thread is refused.
//
// The frame buffer is presented through the window's own software surface
// (SDL_GetWindowSurface), whose usual format, XRGB8888, is the raster
// canvas's layout: the copy is then a plain row copy, and SDL converts
// any other surface format.
#include "viz/viewer/event_loop.hpp"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ror::viz {
namespace {

constexpr const char* kLibrary = "libSDL2-2.0.so.0";
constexpr const char* kPrefix = "viewer (SDL): ";

// The functions used, each resolved by name once per process.
#define ROR_SDL_FUNCTIONS(X)                                                                              \
  X(Init) X(Quit) X(SetHint) X(GetError) X(GetCurrentVideoDriver) X(CreateWindow) X(DestroyWindow)         \
  X(GetWindowID) X(GetWindowSize) X(GetWindowSurface) X(UpdateWindowSurface) X(LockSurface) X(UnlockSurface) \
  X(ConvertPixels) X(WaitEvent) X(PollEvent) X(PumpEvents) X(FlushEvents)

struct Sdl {
#define ROR_SDL_FIELD(name) decltype(&::SDL_##name) name = nullptr;
  ROR_SDL_FUNCTIONS(ROR_SDL_FIELD)
#undef ROR_SDL_FIELD
};

Error sdl_error(const Sdl& sdl, std::string_view what) {
  const char* msg = sdl.GetError();
  return Error::message(fmt::format("{}{}: {}", kPrefix, what, msg && *msg ? msg : "unknown error"));
}

// Loads the library and resolves every function, once per process; the
// library stays loaded (its threads and atexit handlers may refer to it).
Result<const Sdl*> load_sdl() {
  static std::mutex mu;
  static std::optional<Sdl> loaded;
  std::lock_guard lock(mu);
  if (loaded) return &*loaded;
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return Error::message(fmt::format("{}cannot load {} (install the SDL2 runtime library): {}", kPrefix, kLibrary,
                                      why ? why : "unknown error"));
  }
  Sdl s;
  bool missing = false;
  std::string first_missing;
  auto resolve = [&](auto& fn, const char* name) {
    void* p = ::dlsym(lib, name);
    if (!p && !missing) {
      missing = true;
      first_missing = name;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
#define ROR_SDL_RESOLVE(name) resolve(s.name, "SDL_" #name);
  ROR_SDL_FUNCTIONS(ROR_SDL_RESOLVE)
#undef ROR_SDL_RESOLVE
  if (missing) {
    ::dlclose(lib);
    return Error::message(fmt::format("{}{} lacks {}", kPrefix, kLibrary, first_missing));
  }
  loaded = s;
  return &*loaded;
}

// The process's event loop: SDL's video subsystem, started once by the
// first thread that opens a window and owned by that thread for the rest
// of the process. It is never shut down: a thread-exit hook that stopped
// SDL would race with the rest of the process (other threads, interpreter
// shutdown), and SDL keeps no state that needs flushing. Windows asked for
// on any other thread are refused, before or after the owner has ended,
// as the window library allows its event loop on one thread only.
struct EventLoop {
  std::mutex mu;
  const Sdl* sdl = nullptr;  // set once built
  std::thread::id owner;
};
EventLoop process_loop;

// Set on a thread while one of its windows is open.
thread_local bool window_open = false;

bool driver_is(const char* name, const char* want) { return name && std::strcmp(name, want) == 0; }

// Xlib reports a failed request later, from whichever call reads the
// server's answer, and its default handler (which SDL's own calls in the
// end) prints the error and exits the process. Under load SDL sent an
// event to a viewer window that was already destroyed (X_SendEvent,
// BadWindow), which ended the user's script with status 1 between two
// windows. A request about a window that is gone has nothing left to do,
// so BadWindow is ignored; every other error goes to the handler that was
// there before.
//
// libX11's error event, as far as the handler reads it (its layout is part
// of the library's ABI), and its handler type.
struct XErrorEventHead {
  int type;
  void* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};
using XErrorHandlerFn = int (*)(void*, XErrorEventHead*);
constexpr unsigned char kBadWindow = 3;

XErrorHandlerFn previous_x_error_handler = nullptr;

int tolerate_windows_already_gone(void* display, XErrorEventHead* error) {
  if (error->error_code == kBadWindow) return 0;
  return previous_x_error_handler ? previous_x_error_handler(display, error) : 0;
}

// Installs the handler in the libX11 SDL has loaded (none loaded: SDL is
// not on X11, nothing to do).
void install_x_error_handler() {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!x11) return;
  using Set = XErrorHandlerFn (*)(XErrorHandlerFn);
  if (auto set = reinterpret_cast<Set>(dlsym(x11, "XSetErrorHandler"))) {
    XErrorHandlerFn before = set(tolerate_windows_already_gone);
    if (before != tolerate_windows_already_gone) previous_x_error_handler = before;
  }
  dlclose(x11);  // only drops the reference taken here: SDL keeps it loaded
}

// The event loop for the calling thread: built at the first call of the
// process (SDL's video subsystem on X11 or Wayland), then the same one for
// every window of the owner thread. A failed build leaves nothing behind,
// so a later call tries again.
Result<const Sdl*> event_loop_for_this_thread() {
  std::lock_guard lock(process_loop.mu);
  if (process_loop.sdl) {
    if (process_loop.owner != std::this_thread::get_id())
      return Error::message(fmt::format(
          "{}the window library runs one event loop per process, and another thread owns it: open every viewer "
          "window from the thread that opened the first one",
          kPrefix));
    return process_loop.sdl;
  }
  auto loaded = load_sdl();
  if (!loaded.ok()) return loaded.error();
  const Sdl& sdl = **loaded;
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
  if (sdl.Init(SDL_INIT_VIDEO) != 0) {
    Error e = sdl_error(sdl, "no display available");
    sdl.Quit();
    return e;
  }
  // SDL_VIDEODRIVER in the environment overrides the hint, and an SDL
  // older than the driver-list hint ignores it: any driver but X11 or
  // Wayland (dummy, offscreen, …) would open a window nobody can see or
  // close, and the call would never return.
  const char* driver = sdl.GetCurrentVideoDriver();
  if (!driver_is(driver, "x11") && !driver_is(driver, "wayland")) {
    const std::string name = driver ? driver : "";
    sdl.Quit();
    return Error::message(fmt::format(
        "{}no display available: the video driver \"{}\" shows no window (the viewer needs X11 or Wayland)",
        kPrefix, name));
  }
  if (driver_is(driver, "x11")) install_x_error_handler();
  process_loop.sdl = &sdl;
  process_loop.owner = std::this_thread::get_id();
  return &sdl;
}

// The open window and its surface, as the App reaches them. A redraw
// request sets a flag the loop turns into one redraw once the queued
// events are handled (several requests make one redraw).
class SdlWindow final : public WindowPort {
 public:
  SdlWindow(const Sdl& sdl, SDL_Window* w) : sdl_(sdl), window_(w), id_(sdl.GetWindowID(w)) {}
  ~SdlWindow() override { sdl_.DestroyWindow(window_); }  // its surface goes with it

  void request_redraw() override { redraw_pending = true; }
  void resize_surface(std::uint32_t, std::uint32_t) override {
    // SDL remakes the window surface at the new size when it is next asked
    // for; a failure shows as a missing buffer at presenting time.
  }
  void present(const std::uint8_t* xrgb, int stride, std::uint32_t w, std::uint32_t h) override {
    SDL_Surface* s = sdl_.GetWindowSurface(window_);
    if (!s) return;
    const int cw = std::min(static_cast<int>(w), s->w), ch = std::min(static_cast<int>(h), s->h);
    if (cw <= 0 || ch <= 0) return;
    if (SDL_MUSTLOCK(s) && sdl_.LockSurface(s) != 0) return;
    sdl_.ConvertPixels(cw, ch, SDL_PIXELFORMAT_RGB888, xrgb, stride, s->format->format, s->pixels, s->pitch);
    if (SDL_MUSTLOCK(s)) sdl_.UnlockSurface(s);
    (void)sdl_.UpdateWindowSurface(window_);
  }

  std::uint32_t id() const { return id_; }
  SDL_Window* handle() const { return window_; }
  bool redraw_pending = false;

 private:
  const Sdl& sdl_;
  SDL_Window* window_;
  std::uint32_t id_;
};

// The App's view of one SDL event of its window; nothing for events of
// other windows and for those the viewer ignores.
std::optional<ViewerEvent> translate(const SDL_Event& e, std::uint32_t id) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (e.window.windowID != id) return std::nullopt;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          return Resized{static_cast<std::uint32_t>(std::max(e.window.data1, 0)),
                         static_cast<std::uint32_t>(std::max(e.window.data2, 0))};
        case SDL_WINDOWEVENT_CLOSE:
          return CloseRequested{};
        case SDL_WINDOWEVENT_EXPOSED:
          return RedrawRequested{};
        default:
          return std::nullopt;
      }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (e.key.windowID != id) return std::nullopt;
      KeyInput k;
      k.pressed = e.type == SDL_KEYDOWN;
      k.repeat = e.key.repeat != 0;
      const SDL_Keycode sym = e.key.keysym.sym;  // the layout's key
      if (sym == SDLK_TAB) k.key = KeyName::Tab;
      else if (sym == SDLK_LEFT) k.key = KeyName::Left;
      else if (sym == SDLK_RIGHT) k.key = KeyName::Right;
      else if (sym > 0x20 && sym < 0x7f) {
        k.key = KeyName::Character;
        k.text = std::string(1, static_cast<char>(sym));
      }
      return k;
    }
    case SDL_MOUSEMOTION:
      if (e.motion.windowID != id) return std::nullopt;
      return PointerMoved{static_cast<double>(e.motion.x), static_cast<double>(e.motion.y)};
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.windowID != id) return std::nullopt;
      ButtonInput b;
      b.pressed = e.type == SDL_MOUSEBUTTONDOWN;
      b.button = e.button.button == SDL_BUTTON_LEFT    ? PointerButton::Left
                 : e.button.button == SDL_BUTTON_RIGHT ? PointerButton::Right
                                                       : PointerButton::Other;
      return b;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.windowID != id) return std::nullopt;
      const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
      return WheelInput{true, flip * e.wheel.preciseX, flip * e.wheel.preciseY};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

Status run_app(App& app) {
  if (window_open) return Error::message(fmt::format("{}a viewer window is already open on this thread", kPrefix));
  auto loop = event_loop_for_this_thread();
  if (!loop.ok()) return loop.error();
  const Sdl& sdl = **loop;
  window_open = true;
  struct Release {
    ~Release() { window_open = false; }
  } release;

  // Events left from an earlier window (its close, the quit request SDL
  // sends when the last window goes) belong to no window of this run.
  sdl.PumpEvents();
  sdl.FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  const std::string title = app.title() ? *app.title() : std::string("rororide");
  SDL_Window* w = sdl.CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   static_cast<int>(app.width()), static_cast<int>(app.height()),
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!w) return sdl_error(sdl, "the window could not be created");
  auto owned = std::make_unique<SdlWindow>(sdl, w);
  if (!sdl.GetWindowSurface(w)) return sdl_error(sdl, "the window's surface could not be created");
  SdlWindow* window = owned.get();
  const std::uint32_t id = window->id();
  app.attach(std::move(owned));
  int iw = 0, ih = 0;
  sdl.GetWindowSize(w, &iw, &ih);
  app.resize(static_cast<std::uint32_t>(std::max(iw, 1)), static_cast<std::uint32_t>(std::max(ih, 1)));

  // Sleep until an event comes; handle everything queued, then redraw once
  // if anything asked for it.
  SDL_Event e;
  while (!app.exit_requested()) {
    if (window->redraw_pending) {
      while (!app.exit_requested() && sdl.PollEvent(&e))
        if (auto ev = translate(e, id)) app.handle_event(*ev);
      if (app.exit_requested()) break;
      window->redraw_pending = false;
      app.handle_event(RedrawRequested{});
      continue;
    }
    if (!sdl.WaitEvent(&e)) {
      Error err = sdl_error(sdl, "waiting for events failed");
      return err;  // the App, its window with it, is dropped by the caller
    }
    if (auto ev = translate(e, id)) app.handle_event(*ev);
  }
  return {};
}

}  // namespace ror::viz
