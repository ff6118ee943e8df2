import QtQuick
import QtQuick.Window
import QtWebEngine

// One web view window on a panel page. WebViewWindows makes it, hands in the
// shared profile and the sign-in script, and deletes it once closed.
Window {
    id: window

    required property url address
    required property string scriptSource
    required property WebEngineProfile profile

    width: 800
    height: 500
    title: ""

    WebEngineView {
        id: view
        objectName: "webView"
        anchors.fill: parent
        profile: window.profile

        Component.onCompleted: {
            // The script must be in place before the first document exists.
            const script = WebEngine.script()
            script.name = "corvel-sign-in"
            script.sourceCode = window.scriptSource
            script.injectionPoint = WebEngineScript.DocumentCreation
            // Its own world: the page's scripts cannot see or hook it.
            script.worldId = WebEngineScript.ApplicationWorld
            script.runsOnSubFrames = false
            userScripts.insert(script)
            url = window.address
        }
    }
}
