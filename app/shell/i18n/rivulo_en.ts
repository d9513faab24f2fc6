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
        <source>RestartApplication</source>
        <translation>Restart the app to use the new language.</translation>
    </message>
    <message>
        <source>SelectedFilesSize</source>
        <translation>{0} of {1}</translation>
    </message>
    <message>
        <source>CountInfoText</source>
        <translation>{0} of {1} files</translation>
    </message>
    <message>
        <source>DownloadingSpeedInfo/Text</source>
        <translation>Download speed:</translation>
    </message>
    <message>
        <source>SeedsInfo/Text</source>
        <translation>Seeds:</translation>
    </message>
    <message>
        <source>DownloadedInfo/Text</source>
        <translation>Downloaded:</translation>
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
    </message>
    <message>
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
        <source>CannotRunApp</source>
        <translation>Programs from a torrent are not started. Open its folder to look at it.</translation>
    </message>
    <message>
        <source>SelectedFilesSizeCompact</source>
        <translation>{0} to download</translation>
    </message>
    <message>
        <source>ClipboardWarningMessage</source>
        <translation>Only completed files were copied.</translation>
    </message>
    <message>
        <source>HomeAppBarButton/Label</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>AddTorrentAppBarButton/Label</source>
        <translation>Add torrent</translation>
    </message>
    <message>
        <source>AddTorrentFromUrlAppBarButton/Label</source>
        <translation>Add link</translation>
    </message>
    <message>
        <source>SearchTorrentAppBarButton/Label</source>
        <translation>Search torrents</translation>
    </message>
    <message>
        <source>AppsCharmCommand</source>
        <translation>More apps</translation>
    </message>
    <message>
        <source>AboutCharm/Title</source>
        <translation>About</translation>
    </message>
    <message>
        <source>PersonalizationCharm/Title</source>
        <translation>Personalization</translation>
    </message>
    <message>
        <source>PreferencesCharm/Title</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>SelectAllAppBarButton/Label</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>ClearSelectionAppBarButton/Label</source>
        <translation>Clear selection</translation>
    </message>
    <message>
        <source>StartAllAppBarButton/Label</source>
        <translation>Start all</translation>
    </message>
    <message>
        <source>PauseAllAppBarButton/Label</source>
        <translation>Pause all</translation>
    </message>
    <message>
        <source>StopAllAppBarButton/Label</source>
        <translation>Stop all</translation>
    </message>
    <message>
        <source>ChangeViewButton/Content</source>
        <translation>Layout</translation>
    </message>
    <message>
        <source>ClearSelectionMenuItem/Text</source>
        <translation>Unselect</translation>
    </message>
    <message>
        <source>SelectMenuItem/Text</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>StartMenuItem/Text</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>PauseMenuItem/Text</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>StopMenuItem/Text</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>RemoveMenuItem/Text</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>MoveUpQueueMenuItem/Text</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>MoveDownQueueMenuItem/Text</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>OpenFolderAppBarButton/Label</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>ShareAllAppBarButton/Label</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>CopyMagnetLinkAppBarButton/Label</source>
        <translation>Copy magnet link</translation>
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
    <message>
        <source>StartAppBarButton/Label</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>PauseAppBarButton/Label</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>StopAppBarButton/Label</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>MoveUpQueueAppBarButton/Label</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>MoveDownQueueAppBarButton/Label</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>RemoveAppBarButton/Label</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>SelectAppBarButton/Label</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>SortAppBarButton/Label</source>
        <translation>Sort</translation>
    </message>
    <message>
        <source>FilterBox/PlaceholderText</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>NoTorrentsText/Text</source>
        <translation>There are no torrents yet. Add a .torrent file, a magnet link, or search the web for torrents.</translation>
    </message>
    <message>
        <source>RemoveTorrentDialog/Title</source>
        <translation>Remove torrents</translation>
    </message>
    <message>
        <source>RemoveTorrentDialogText/Text</source>
        <translation>What should be removed?</translation>
    </message>
    <message>
        <source>RemoveTorrentButton/Content</source>
        <translation>Remove the torrent, keep its files</translation>
    </message>
    <message>
        <source>RemoveTorrentWithContentButton/Content</source>
        <translation>Remove the torrent and its files</translation>
    </message>
    <message>
        <source>RemoveContentButton/Content</source>
        <translation>Remove only the downloaded files</translation>
    </message>
    <message>
        <source>AddLinkDialogTitle/Text</source>
        <translation>Add a link</translation>
    </message>
    <message>
        <source>AddLinkDialogPrompt/Text</source>
        <translation>A magnet link or the web address of a .torrent file</translation>
    </message>
    <message>
        <source>AddFomrURLButton/Content</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>SearchDialogTitle/Text</source>
        <translation>Search torrents</translation>
    </message>
    <message>
        <source>SearchDialogPrompt/Text</source>
        <translation>What are you looking for?</translation>
    </message>
    <message>
        <source>SearchTorrentDialogSearchButton</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>TorrentsPanelHeader/Text</source>
        <translation>Torrents</translation>
    </message>
    <message>
        <source>FilesButton/Content</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>PeersButton/Content</source>
        <translation>Peers</translation>
    </message>
    <message>
        <source>ViewAppBarButton/Label</source>
        <translation>View</translation>
    </message>
    <message>
        <source>PriorityAppBarButton/Label</source>
        <translation>Priority</translation>
    </message>
    <message>
        <source>OpenWithAppBarButton/Label</source>
        <translation>Open with</translation>
    </message>
    <message>
        <source>AddNewPeerAppBarButton/Label</source>
        <translation>Add peer</translation>
    </message>
    <message>
        <source>AddNewPeerDialogPrompt/Text</source>
        <translation>The peer's address and port (address:port)</translation>
    </message>
    <message>
        <source>AddPeerDialogAddButton</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>PriorityMenuItem/Text</source>
        <translation>Priority</translation>
    </message>
    <message>
        <source>StreamingPriorityItem/Text</source>
        <translation>Streaming</translation>
    </message>
    <message>
        <source>HighPriorityItem/Text</source>
        <translation>High</translation>
    </message>
    <message>
        <source>NormalPriorityItem/Text</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>LowPriorityItem/Text</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>DontDownloadPriorityItem/Text</source>
        <translation>Don't download</translation>
    </message>
    <message>
        <source>ViewMenuItem/Text</source>
        <translation>View</translation>
    </message>
    <message>
        <source>OpenWithMenuItem/Text</source>
        <translation>Open with</translation>
    </message>
    <message>
        <source>CopyAppBarButton/Label</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>DownloadSpeedLabel/Text</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>UploadSpeedLabel/Text</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>DownloadedLabel/Text</source>
        <translation>Downloaded</translation>
    </message>
    <message>
        <source>UploadedLabel/Text</source>
        <translation>Uploaded</translation>
    </message>
    <message>
        <source>RatioLabel/Text</source>
        <translation>Ratio</translation>
    </message>
    <message>
        <source>SeedsLabel/Text</source>
        <translation>Seeds</translation>
    </message>
    <message>
        <source>LeechesLabel/Text</source>
        <translation>Peers</translation>
    </message>
    <message>
        <source>RemainingLabel/Text</source>
        <translation>Remaining</translation>
    </message>
    <message>
        <source>ElapsedLabel/Text</source>
        <translation>Elapsed</translation>
    </message>
    <message>
        <source>DestinationLabel/Text</source>
        <translation>Saved to</translation>
    </message>
    <message>
        <source>HashLabel/Text</source>
        <translation>Hash</translation>
    </message>
    <message>
        <source>CommentLabel/Text</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>BackButton</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>VersionTextBox/Text</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>WhatsNewDescription</source>
        <translation>• This version is targeted for Creators Update.
• The torrent list, its menus and the torrent's page on Linux.</translation>
    </message>
    <message>
        <source>CopyMagnetLink</source>
        <translation>Copy magnet link</translation>
    </message>
    <message>
        <source>CopyFiles</source>
        <translation>Copy files</translation>
    </message>
    <message>
        <source>NothingToShareLabel</source>
        <translation>There is nothing to share.</translation>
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
        <source>AddButton</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>DownloadFolderHeader</source>
        <translation>Download folder</translation>
    </message>
    <message>
        <source>FilesHeader</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>FilterPlaceholder</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>InfoHeader</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>SpeedLimitButton/Label</source>
        <translation>Speed limit</translation>
    </message>
    <message>
        <source>UnlimitedSpeed/Content</source>
        <translation>Unlimited</translation>
    </message>
    <message>
        <source>LowSpeed/Content</source>
        <translation>Low</translation>
    </message>
    <message>
        <source>NormalSpeed/Content</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>HighSpeed/Content</source>
        <translation>High</translation>
    </message>
    <message>
        <source>CustomSpeed/Content</source>
        <translation>Custom</translation>
    </message>
    <message>
        <source>MaxDownloadSpeed/Header</source>
        <translation>Download limit (KB/s)</translation>
    </message>
    <message>
        <source>MaxUploadSpeed/Header</source>
        <translation>Upload limit (KB/s)</translation>
    </message>
    <message>
        <source>StartDownloadToggle/Header</source>
        <translation>Start downloads at once</translation>
    </message>
    <message>
        <source>SpeedHeader/Text</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>ConnectionHeader/Text</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>ListenPort/Header</source>
        <translation>Listening port</translation>
    </message>
    <message>
        <source>RandomizePort/Header</source>
        <translation>Pick a random port at start</translation>
    </message>
    <message>
        <source>EnableUPNP/Header</source>
        <translation>Map the port on the router (UPnP)</translation>
    </message>
    <message>
        <source>MaxConnections/Header</source>
        <translation>Connections</translation>
    </message>
    <message>
        <source>MaxConnectedPeers/Header</source>
        <translation>Peers per torrent</translation>
    </message>
    <message>
        <source>MaxActiveTorrents/Header</source>
        <translation>Active torrents</translation>
    </message>
    <message>
        <source>NumUploadSlots/Header</source>
        <translation>Upload slots</translation>
    </message>
    <message>
        <source>EnableDHTToggle/Header</source>
        <translation>Distributed hash table (DHT)</translation>
    </message>
    <message>
        <source>EnablePEXToggle/Header</source>
        <translation>Peer exchange (PEX)</translation>
    </message>
    <message>
        <source>EncryptToggle/Header</source>
        <translation>Encrypt outgoing connections</translation>
    </message>
    <message>
        <source>DontUseWwan/Header</source>
        <translation>Don&apos;t use mobile networks</translation>
    </message>
    <message>
        <source>DiskHeader/Text</source>
        <translation>Disk</translation>
    </message>
    <message>
        <source>CheckHashToggle/Header</source>
        <translation>Check the data when a download completes</translation>
    </message>
    <message>
        <source>DiskWriteCacheSize/Header</source>
        <translation>Write cache (MB)</translation>
    </message>
    <message>
        <source>BehaviourHeader/Text</source>
        <translation>Behaviour</translation>
    </message>
    <message>
        <source>PreventSleepToggle/Header</source>
        <translation>Keep the computer awake while downloading</translation>
    </message>
    <message>
        <source>BackgroundDownload/Header</source>
        <translation>Download in the background</translation>
    </message>
    <message>
        <source>BackgroundOnBattery/Header</source>
        <translation>Also on battery power</translation>
    </message>
    <message>
        <source>StopWhenCompleted/Header</source>
        <translation>Stop torrents when they complete</translation>
    </message>
    <message>
        <source>ShutdownWhenCompleted/Header</source>
        <translation>Shut down when the downloads complete</translation>
    </message>
    <message>
        <source>LaunchAtStartup/Header</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>ResetButton/Content</source>
        <translation>Restore the defaults</translation>
    </message>
    <message>
        <source>RemoveAllFilesButton/Content</source>
        <translation>Remove all downloaded files</translation>
    </message>
    <message>
        <source>ThemeHeader/Text</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>BackgroundHeader/Text</source>
        <translation>Background</translation>
    </message>
    <message>
        <source>LanguageHeader/Text</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>SearchEngineHeader/Text</source>
        <translation>Search engine</translation>
    </message>
    <message>
        <source>GamepadController/Header</source>
        <translation>Gamepad</translation>
    </message>
    <message>
        <source>MailSupportLink/Content</source>
        <translation>Write to us</translation>
    </message>
    <message>
        <source>LastUpdateLabel/Text</source>
        <translation>Last update:</translation>
    </message>
    <message>
        <source>SupportHeader/Text</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>TwitterFollowLink/Content</source>
        <translation>Follow us on Twitter</translation>
    </message>
    <message>
        <source>FacebookFollowLink/Content</source>
        <translation>Follow us on Facebook</translation>
    </message>
</context>
</TS>
