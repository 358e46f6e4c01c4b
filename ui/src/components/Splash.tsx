import BrandHeading from "./BrandHeading";

/** What the window shows while the sign-in state is being restored. */
export default function Splash() {
  return (
    <div className="flex h-full items-center justify-center bg-surface-950" data-testid="splash" aria-busy="true">
      <BrandHeading />
    </div>
  );
}
