// Values fixed at build time by the page's build settings.
declare const __CALENDAR_WIDGET_HOST__: string;
