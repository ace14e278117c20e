#pragma once

#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "support/OnMessageThread.h"
#include "support/TemporaryHome.h"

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
    PageResult evaluate(const juce::String& script, std::chrono::milliseconds timeout = std::chrono::seconds(10))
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
    PageResult evaluateAsync(const juce::String& body, std::chrono::milliseconds timeout = std::chrono::seconds(15))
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
    bool waitForPage(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const auto expected = juce::WebBrowserComponent::getResourceProviderRoot() + "|complete";
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto state = evaluate("location.href + '|' + document.readyState", std::chrono::seconds(2));
            if (state.ok && state.value.toString() == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::unique_ptr<TavrelProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::WebBrowserComponent* browser = nullptr;
};

// Keeps polling a condition until it holds or the time is up.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}
