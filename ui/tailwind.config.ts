import type { Config } from "tailwindcss";
import plugin from "tailwindcss/plugin";

export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        surface: {
          950: "rgb(2 6 23 / <alpha-value>)",
          900: "rgb(15 23 42 / <alpha-value>)",
          800: "rgb(30 41 59 / <alpha-value>)",
          700: "rgb(51 65 85 / <alpha-value>)",
          600: "rgb(71 85 105 / <alpha-value>)",
          500: "rgb(100 116 139 / <alpha-value>)",
          400: "rgb(148 163 184 / <alpha-value>)",
          300: "rgb(203 213 225 / <alpha-value>)",
        },
        accent: {
          DEFAULT: "rgb(59 130 246 / <alpha-value>)",
          hover: "rgb(37 99 235 / <alpha-value>)",
        },
      },
    },
  },
  plugins: [
    // The shell marks the page when the engine draws in software; costly layers step aside there.
    plugin(({ addVariant }) => addVariant("software", ".velmora-software-rendering &")),
    // A window near its minimum height: screens drop their decoration to fit.
    plugin(({ addVariant }) => addVariant("short", "@media (max-height: 600px)")),
  ],
} satisfies Config;
