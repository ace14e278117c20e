#pragma once

#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "support/EditorPhotograph.h"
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
        onMessageThread([this] { closeOnMessageThread(); });
    }

    // The same, from a task already on the message thread.
    void closeOnMessageThread()
    {
        browser = nullptr;
        editor.reset();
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
