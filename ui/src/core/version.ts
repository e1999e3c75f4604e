/** The version this interface was built with; the program reports the same one. */
export const APP_VERSION = '0.1.49';
