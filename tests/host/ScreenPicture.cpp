#include "ScreenPicture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// FNV-1a over the colour of each pixel: the padding bits of a 24-bit visual
// stored in 32 are not looked at.
std::uint64_t fingerprint(XImage& image, int left, int top, int width, int height)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
        {
            // 32 bits a pixel (Xvfb's 24-bit screen) is read directly: a
            // whole editor is grabbed every few milliseconds.
            const auto pixel = image.bits_per_pixel == 32
                                   ? (std::uint64_t) *reinterpret_cast<const std::uint32_t*>(
                                         image.data + (long) y * image.bytes_per_line + 4L * x)
                                         & 0xffffffull
                                   : (std::uint64_t) XGetPixel(&image, x, y) & 0xffffffull;
            for (int shift = 0; shift < 24; shift += 8)
            {
                hash ^= (pixel >> shift) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}
} // namespace

ScreenPicture::ScreenPicture() : display(XOpenDisplay(nullptr)) {}

ScreenPicture::~ScreenPicture()
{
    if (display != nullptr)
        XCloseDisplay(static_cast<Display*>(display));
}

std::optional<ScreenPicture::Fingerprints> ScreenPicture::take(Area area, Area part)
{
    auto* connection = static_cast<Display*>(display);
    if (connection == nullptr || area.width <= 0 || area.height <= 0)
        return std::nullopt;
    if (part.x < 0 || part.y < 0 || part.x + part.width > area.width || part.y + part.height > area.height)
        return std::nullopt;

    // The root window's contents are what the screen shows, child windows
    // (the plug-in's and the web view's, embedded in ours) included.
    XImage* image = XGetImage(connection, DefaultRootWindow(connection), area.x, area.y, (unsigned) area.width,
                              (unsigned) area.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;
    const Fingerprints taken { fingerprint(*image, 0, 0, area.width, area.height),
                               fingerprint(*image, part.x, part.y, part.width, part.height) };
    XDestroyImage(image);
    return taken;
}

void createWindowManagerAtoms()
{
    // The connection stays open until the program ends: a server whose last
    // client has left resets itself and forgets its atoms.
    static Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom(display, name, False);
    XSync(display, False);
}
