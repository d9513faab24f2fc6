// The app's handle on a LifeStreet banner page: evaluated in the page once per page, then called.
// refresh reloads the page (which reports OnLoad again); show and hide switch its visibility.
(function () {
    var root = window.Pellmark = window.Pellmark || {};
    var media = root.LifeStreetMedia = root.LifeStreetMedia || {};
    media.BannerController = {
        refresh: function () { window.location.reload(); },
        show: function () { document.documentElement.style.visibility = ""; },
        hide: function () { document.documentElement.style.visibility = "hidden"; }
    };
})();
