// Page code lives in plain functions so it reads and lints as code; a WebDriver script body is
// made from one of them. Such a function uses only its arguments, the page's globals and the
// named functions given after it, whose source is put before its own.
export const pageScript = (fn, ...helpers) =>
  `${helpers.map((helper) => `const ${helper.name} = ${helper};\n`).join("")}return (${fn}).apply(null, arguments);`;
