#pragma once

#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "support/OnMessageThread.h"
#include "support/TemporaryHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <memory>
#include <thread>
#include <type_traits>

namespace juce
{
// Lets GoogleTest show the names when two lists differ.
inline void PrintTo(const StringArray& strings, std::ostream* stream)
{
    *stream << "[" << strings.joinIntoString(", ") << "]";
}
} // namespace juce

// Photographs the top-left 940 x 693 of the X screen, where a test's editor
// window stands, into a PNG file at the X level (what the user sees, past
// the web view), and loads it back; an invalid image after a failure.
inline juce::Image photographEditor(const juce::File& file)
{
    file.deleteFile();
    juce::ChildProcess grab;
    if (! grab.start(juce::StringArray { "import", "-window", "root", "-crop", "940x693+0+0", "+repage",
                                         file.getFullPathName() }))
    {
        ADD_FAILURE() << "ImageMagick's import did not start";
        return {};
    }
    if (! grab.waitForProcessToFinish(30000) || grab.getExitCode() != 0)
    {
        ADD_FAILURE() << "import failed: " << grab.readAllProcessOutput();
        return {};
    }
    return juce::ImageFileFormat::loadFrom(file);
}

// How much of a photograph is the page's warm paper (its gradient, and the
// panels' translucent fill over it), as a share of the pixels sampled; a
// blank white or black view (the browser's fallback) is never warm.
inline double paperShare(const juce::Image& image)
{
    int paper = 0, sampled = 0;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
        {
            const auto colour = image.getPixelAt(x, y);
            const int red = colour.getRed(), green = colour.getGreen(), blue = colour.getBlue();
            const bool light = red >= 0xd8 && green >= 0xc8 && blue >= 0xb0;
            const bool warm = red >= green && green >= blue && red - blue >= 0x10;
            paper += (light && warm) ? 1 : 0;
            ++sampled;
        }
    return sampled > 0 ? (double) paper / sampled : 0.0;
}

inline bool samePicture(const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

// Photographs the editor until the window shows the page drawn and standing
// still (two photographs alike, mostly paper): the web view's window may
// lag behind the page it has laid out. The last photograph stays in the file.
inline juce::Image photographDrawnEditor(const juce::File& file)
{
    juce::Image previous, latest;
    const auto drawn = waitFor("the window to show the page drawn and standing still", [&] {
        previous = std::exchange(latest, photographEditor(file));
        return latest.isValid() && paperShare(latest) > 0.5 && samePicture(previous, latest);
    });
    EXPECT_TRUE(drawn) << "last photograph: " << paperShare(latest) * 100.0 << " % paper";
    return latest;
}

// What a script evaluated in the page gave back.
struct PageResult
{
    bool ok = false;
    juce::var value;
    juce::String error;
};

// A temporary directory and home of the test's own, so that the web view's
// data folder and anything WebKit might leave behind can be inspected and
// are removed afterwards.
class EditorSandbox
{
public:
    EditorSandbox()
        : temporary(makeTemporaryFolder(home.path())),
          temporaryDirectory("TMPDIR", temporary.getFullPathName())
    {
    }

    const juce::File& homeFolder() const { return home.path(); }
    const juce::File& temporaryFolder() const { return temporary; }

private:
    static juce::File makeTemporaryFolder(const juce::File& homeFolder)
    {
        auto folder = homeFolder.getChildFile("tmp");
        folder.createDirectory();
        return folder;
    }

    TemporaryHome home;
    juce::File temporary;
    ScopedEnvironmentVariable temporaryDirectory;
};

// A processor whose editor the test opens in a real window and closes again,
// as a host does.
class HostedEditor
{
public:
    HostedEditor()
    {
        onMessageThread([this] { processor = std::make_unique<TavrelProcessor>(); });
    }

    ~HostedEditor()
    {
        close();
        onMessageThread([this] { processor.reset(); });
    }

    TavrelProcessor& getProcessor() { return *processor; }

    void open()
    {
        onMessageThread([this] {
            editor.reset(processor->createEditorIfNeeded());
            editor->setTopLeftPosition(0, 0);
            editor->addToDesktop(0);
            editor->setVisible(true);
            browser = dynamic_cast<juce::WebBrowserComponent*>(editor->getChildComponent(0));
        });
    }

    void close()
    {
        onMessageThread([this] {
            browser = nullptr;
            editor.reset();
        });
    }

    juce::AudioProcessorEditor* getEditor() { return editor.get(); }
    juce::WebBrowserComponent* getBrowser() { return browser; }

    // Evaluates a script in the page; the result comes through the callback.
    PageResult evaluate(const juce::String& script, std::chrono::milliseconds timeout = patience)
    {
        auto promise = std::make_shared<std::promise<PageResult>>();
        auto future = promise->get_future();
        juce::MessageManager::callAsync([this, script, promise] {
            if (browser == nullptr)
            {
                promise->set_value({ false, {}, "no browser" });
                return;
            }
            browser->evaluateJavascript(script, [promise](juce::WebBrowserComponent::EvaluationResult result) {
                if (const auto* value = result.getResult())
                    promise->set_value({ true, *value, {} });
                else
                    promise->set_value({ false, {}, result.getError()->message });
            });
        });
        if (future.wait_for(timeout) != std::future_status::ready)
            return { false, {}, "no answer from the page" };
        return future.get();
    }

    // Runs the body of an async function in the page and waits for what it
    // returns (as JSON), or for the error it throws.
    PageResult evaluateAsync(const juce::String& body, std::chrono::milliseconds timeout = patience)
    {
        const auto started = evaluate("window.__tavrelAnswer = null; (async () => {" + body
                                      + "})().then(value => window.__tavrelAnswer = JSON.stringify({ ok: true, "
                                        "value: value === undefined ? null : value }), error => "
                                        "window.__tavrelAnswer = JSON.stringify({ ok: false, error: String(error) "
                                        "})); true");
        if (! started.ok)
            return started;

        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto answer = evaluate("window.__tavrelAnswer");
            if (answer.ok && answer.value.isString())
            {
                const auto parsed = juce::JSON::parse(answer.value.toString());
                if (parsed["ok"])
                    return { true, parsed["value"], {} };
                return { false, {}, parsed["error"].toString() };
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return { false, {}, "the page's promise never settled" };
    }

    // Waits until the page from the resource provider has loaded completely.
    // A first opening starts WebKit's processes as well: it gets twice the
    // usual patience.
    ::testing::AssertionResult waitForPage(std::chrono::milliseconds timeout = 2 * patience)
    {
        const auto expected = juce::WebBrowserComponent::getResourceProviderRoot() + "|complete";
        juce::String seen;
        auto loaded = waitFor("the page from the resource provider to load", [&] {
            const auto state = evaluate("location.href + '|' + document.readyState", std::chrono::seconds(5));
            seen = state.ok ? state.value.toString() : state.error;
            return state.ok && seen == expected;
        }, timeout);
        if (! loaded)
            loaded << " (last seen: " << seen << ")";
        return loaded;
    }

private:
    std::unique_ptr<TavrelProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::WebBrowserComponent* browser = nullptr;
};
