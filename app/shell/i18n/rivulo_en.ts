<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Resources</name>
    <message>
        <source>ErrorTitle</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>sAbbr</source>
        <translation>/s</translation>
    </message>
    <message>
        <source>TorrentStateStopped</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>TorrentStatePaused</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>TorrentStateDownloading</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>TorrentStateSeeding</source>
        <translation>Seeding</translation>
    </message>
    <message>
        <source>TorrentStateChecking</source>
        <translation>Checking</translation>
    </message>
    <message>
        <source>TorrentStateStopping</source>
        <translation>Stopping</translation>
    </message>
    <message>
        <source>TorrentStateError</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>TorrentStateMetadata</source>
        <translation>Metadata</translation>
    </message>
    <message>
        <source>TorrentStateQueued</source>
        <translation>Queued</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Flash</translation>
    </message>
    <message>
        <source>Hero</source>
        <translation>Hero</translation>
    </message>
    <message>
        <source>Dark Knight</source>
        <translation>Dark Knight</translation>
    </message>
    <message>
        <source>Nemo</source>
        <translation>Nemo</translation>
    </message>
    <message>
        <source>Green Arrow</source>
        <translation>Green Arrow</translation>
    </message>
    <message>
        <source>Quick Silver</source>
        <translation>Quick Silver</translation>
    </message>
    <message>
        <source>Sunny day</source>
        <translation>Sunny day</translation>
    </message>
    <message>
        <source>White</source>
        <translation>White</translation>
    </message>
    <message>
        <source>Cyan</source>
        <translation>Cyan</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>Black</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>Red</translation>
    </message>
    <message>
        <source>Magenta</source>
        <translation>Magenta</translation>
    </message>
    <message>
        <source>Purple</source>
        <translation>Purple</translation>
    </message>
    <message>
        <source>System theme</source>
        <translation>System theme</translation>
    </message>
    <message>
        <source>UnsupportedMagnetLinkMessage</source>
        <translation>This magnet link is not supported.</translation>
    </message>
    <message>
        <source>PathTooLongMessage</source>
        <translation>The path of a file of "{0}" is too long. Choose a shorter download folder or a shorter name.</translation>
    </message>
    <message>
        <source>SetSaveFolderMessage</source>
        <translation>Choose a download folder for "{0}".</translation>
    </message>
    <message>
        <source>TorrentAlreadyExistMessage</source>
        <translation>This torrent is already in the list. Download it again? Its downloaded files will be deleted.</translation>
    </message>
    <message>
        <source>RedownloadButton</source>
        <translation>Download again</translation>
    </message>
    <message>
        <source>CancelButton</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>SelectFolderDialogText</source>
        <translation>Choose a folder to save downloads to.</translation>
    </message>
    <message>
        <source>SelectFolderButton</source>
        <translation>Choose folder</translation>
    </message>
    <message>
        <source>ToastTextHeader</source>
        <translation>Rivulo was suspended</translation>
    </message>
    <message>
        <source>ToastTextLine1</source>
        <translation>Downloads stop while the app is suspended.</translation>
    </message>
    <message>
        <source>ToastTextLine2</source>
        <translation>Open Rivulo to continue them.</translation>
    </message>
    <message>
        <source>TorrentCompletedToastTextHeader</source>
        <translation>Download complete</translation>
    </message>
    <message>
        <source>TorrentCompletedToastTextLine1</source>
        <translation>{0} has been downloaded</translation>
    </message>
    <message>
        <source>LastDownloadWideTileText</source>
        <translation>Downloaded {0}</translation>
    </message>
    <message>
        <source>LastAddedWideTileText</source>
        <translation>Added {0}</translation>
    </message>
    <message>
        <source>WhatsNewTileText</source>
        <translation>What&apos;s new in Rivulo</translation>
    </message>
    <message>
        <source>WhatsNewWideTileHeader</source>
        <translation>What&apos;s new</translation>
    </message>
    <message>
        <source>WhatsNewWideTileText</source>
        <translation>Streaming while downloading, themes and more</translation>
        <source>FilesCountText</source>
        <translation>{0} files</translation>
    </message>
    <message>
        <source>SortByOrder</source>
        <translation>Queue order</translation>
    </message>
    <message>
        <source>SortByName</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>SortBySize</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>SortByStatus</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>SortByDate</source>
        <translation>Date added</translation>
    </message>
    <message>
        <source>ShowAll</source>
        <translation>All</translation>
    </message>
    <message>
        <source>ShowDownloading</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>ShowSeeding</source>
        <translation>Seeding</translation>
    </message>
    <message>
        <source>ShowCompleted</source>
        <translation>Completed</translation>
    </message>
    <message>
        <source>ShowActive</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>ShowInactive</source>
        <translation>Inactive</translation>
    </message>
    <message>
        <source>SelectionText</source>
        <translation>{0} of {1} selected</translation>
    </message>
    <message>
        <source>TorrentsCountText</source>
        <translation>Torrents: {0}</translation>
    </message>
    <message>
        <source>DHTInfo</source>
        <translation>DHT: {0} nodes</translation>
    </message>
    <message>
        <source>DHTinitializationStatus</source>
        <translation>initializing</translation>
    </message>
    <message>
        <source>DiskOverloaded</source>
        <translation>The disk cannot keep up</translation>
    </message>
    <message>
        <source>UnableLoadTorrentFromUrlMessage</source>
        <translation>Unable to load a torrent from this address</translation>
    </message>
    <message>
        <source>AfterSuspendMessageTitle</source>
        <translation>Downloads were paused</translation>
    </message>
    <message>
        <source>AfterSuspendMessageDescription</source>
        <translation>Downloads stop while the app is suspended.</translation>
    </message>
    <message>
        <source>AfterSuspendMessageDescription2</source>
        <translation>Turn on background downloading to keep them running.</translation>
    </message>
    <message>
        <source>EnableButton</source>
        <translation>Turn on</translation>
    </message>
    <message>
        <source>DoNotShowAgainButton</source>
        <translation>Do not show again</translation>
    </message>
    <message>
        <source>NoSelectedTorrentsForShareLabel</source>
        <translation>Select the torrents to share first.</translation>
    </message>
    <message>
        <source>MissingFolder</source>
        <translation>The download folder is missing</translation>
    </message>
    <message>
        <source>NormalPriorityFileLabel</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>DoNotDownloadPriorityFileLabel</source>
        <translation>Do not download</translation>
    </message>
    <message>
        <source>HighPriorityFileLabel</source>
        <translation>High</translation>
    </message>
    <message>
        <source>ImmediatePriorityFileLabel</source>
        <translation>Streaming</translation>
    </message>
    <message>
        <source>LowPriorityFileLabel</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>CompletedFileLabel</source>
        <translation>Completed</translation>
    </message>
    <message>
        <source>CopyMagnetLink</source>
        <translation>Copy magnet link</translation>
    </message>
    <message>
        <source>RemoveAppBarButton/Label</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>RemoveTorrentDialogText</source>
        <translation>Do you want to remove the torrent only, or its downloaded files too?</translation>
    </message>
    <message>
        <source>RemoveButton</source>
        <translation>Remove torrent</translation>
    </message>
    <message>
        <source>RemoveFilesButton</source>
        <translation>Remove torrent and files</translation>
    </message>
    <message>
        <source>RemoveOnlyFilesButton</source>
        <translation>Remove only files</translation>
    </message>
    <message>
        <source>OkButton</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>DeleteAllFilesMessage</source>
        <translation>All downloaded files in the app's folder will be deleted. Continue?</translation>
    </message>
    <message>
        <source>WarningTitle</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>LargeView</source>
        <translation>Large</translation>
    </message>
    <message>
        <source>MediumView</source>
        <translation>Medium</translation>
    </message>
    <message>
        <source>TableView</source>
        <translation>Table</translation>
    </message>
    <message>
        <source>TreeView</source>
        <translation>Tree</translation>
    </message>
</context>
</TS>
