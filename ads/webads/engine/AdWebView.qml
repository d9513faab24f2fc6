// The ad pages' web view: everything a page may ask of the desktop is refused here; navigations,
// new windows and loads go to the C++ host, which decides.
import QtQuick
import QtWebEngine

WebEngineView {
    id: view

    property QtObject host

    backgroundColor: "transparent"
    settings.javascriptCanOpenWindows: false
    settings.javascriptCanAccessClipboard: false
    settings.javascriptCanPaste: false
    settings.pluginsEnabled: false
    settings.allowRunningInsecureContent: false
    settings.localContentCanAccessFileUrls: false
    settings.localContentCanAccessRemoteUrls: false
    settings.fullScreenSupportEnabled: false
    settings.screenCaptureEnabled: false
    settings.pdfViewerEnabled: false
    settings.navigateOnDropEnabled: false
    settings.hyperlinkAuditingEnabled: false
    settings.allowGeolocationOnInsecureOrigins: false
    settings.allowWindowActivationFromJavaScript: false
    settings.showScrollBars: false
    settings.dnsPrefetchEnabled: false
    settings.touchIconsEnabled: false
    settings.autoLoadIconsForPage: false
    settings.errorPageEnabled: false
    settings.playbackRequiresUserGesture: true

    onNavigationRequested: function(request) {
        if (host && host.navigationRequested(request.url, request.isMainFrame))
            request.accept()
        else
            request.reject()
    }
    // Never opened: the host decides whether it is a click.
    onNewWindowRequested: function(request) { if (host) host.newWindowRequested(request.requestedUrl) }
    onLoadingChanged: function(info) { if (host) host.loadingChanged(info.url, info.status, info.errorCode) }
    onFeaturePermissionRequested: function(origin, feature) { view.grantFeaturePermission(origin, feature, false) }
    onRegisterProtocolHandlerRequested: function(request) { request.reject() }
    onFullScreenRequested: function(request) { request.reject() }
    onQuotaRequested: function(request) { request.reject() }
    onFileSystemAccessRequested: function(request) { request.reject() }
    onCertificateError: function(error) { error.rejectCertificate() }
    onSelectClientCertificate: function(selection) { selection.selectNone() }
    onJavaScriptDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
    onAuthenticationDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
    onFileDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
    onColorDialogRequested: function(request) { request.accepted = true; request.dialogReject() }
    onContextMenuRequested: function(request) { request.accepted = true }
    onTooltipRequested: function(request) { request.accepted = true }
    onJavaScriptConsoleMessage: function(level, message, line, source) { if (host) host.consoleMessage(message) }

    Connections {
        target: view.profile
        function onDownloadRequested(download) { download.cancel() }
    }

    function insertScript(name, source, world) {
        var script = WebEngine.script()
        script.name = name
        script.sourceCode = source
        script.injectionPoint = WebEngineScript.DocumentCreation
        script.worldId = world
        script.runsOnSubFrames = false
        view.userScripts.insert(script)
    }
    function removeScripts() { view.userScripts.clear() }
}
