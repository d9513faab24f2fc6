import QtQuick

// A symbol glyph of the pages (the platform's symbol-font code points, "\uE109") drawn from the
// Material Icons font by its ligature name; an unknown code draws nothing.
Text {
    id: symbol
    property string glyph
    readonly property var names: ({
        "\uE700": "menu", "\uE10F": "home", "\uE109": "add", "\uE167": "link", "\uE094": "search",
        "\uE19F": "star", "\uE70C": "apps", "\uE946": "info", "\uE2B1": "palette", "\uE115": "settings",
        "\uE14C": "view_list", "\uE154": "view_module", "\uE12F": "account_tree", "\uE018": "arrow_upward",
        "\uE019": "arrow_downward", "\uE102": "play_arrow", "\uE103": "pause", "\uE15B": "stop",
        "\uE107": "delete", "\uE110": "arrow_upward", "\uE1FD": "arrow_downward", "\uE838": "folder_open",
        "\uE72D": "share", "\uE16F": "content_copy", "\uE133": "check_box", "\uE8B3": "select_all",
        "\uE8E6": "clear", "\uE174": "sort", "\uE169": "list", "\uE72B": "arrow_back", "\uE8FA": "person_add",
        "\uE71C": "filter_list", "\uE8A5": "description", "\uE7B3": "visibility", "\uE7AC": "open_in_new",
        "\uE8CB": "low_priority", "\uE711": "close"
    })
    text: names[glyph] !== undefined ? names[glyph] : ""
    font.family: "Material Icons"
    font.pixelSize: 20
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
