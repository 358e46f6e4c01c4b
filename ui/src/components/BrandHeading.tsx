import type { ReactNode } from "react";
import { Monitor } from "lucide-react";

/** The product mark above the sign-in form, also the whole first frame while the page starts. */
export default function BrandHeading({ children }: { children?: ReactNode }) {
  return (
    <div className="mb-8 flex flex-col items-center short:mb-3">
      <div className="mb-4 flex h-16 w-16 items-center justify-center rounded-2xl bg-accent/10 short:hidden">
        <Monitor className="h-8 w-8 text-accent" aria-hidden="true" />
      </div>
      <h1 className="text-2xl font-bold">Velmora</h1>
      {children}
    </div>
  );
}
