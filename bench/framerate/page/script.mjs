// Page code lives in plain functions so it reads and lints as code; a WebDriver script body is
// made from one of them. Such a function uses only its arguments and the page's globals.
export const pageScript = (fn) => `return (${fn}).apply(null, arguments);`;
